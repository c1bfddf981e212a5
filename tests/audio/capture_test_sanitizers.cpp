// ThreadSanitizer cannot see the locking inside libraries that were not built with it. Listing
// the ALSA devices loads the PulseAudio client library (through ALSA's pulse plugin), whose own
// thread then shows up as racing with its own allocations. Those reports are about PulseAudio's
// code, not ours, and are left out; races in our code are still reported.
extern "C" const char* __tsan_default_suppressions() {
    return "race:libpulse\n"
           "race:libasound_module_pcm_pulse\n"
           "race:libasound_module_conf_pulse\n";
}
