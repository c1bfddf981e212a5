/*
 * Describes a table of libpulse function pointers built from one list of names, so that the
 * program compiles against the libpulse headers but finds the functions at run time. The list
 * macro applies whatever macro it is given to each name: the struct below expands it into one
 * pointer per name, and the loader in PulseLibrary.cpp expands it again to look each one up with
 * "pa_" put back in front. A new libpulse call therefore needs its name in the list and nothing
 * else, and the pointers and the lookups cannot drift apart. Callers ask PulseLibrary() for the
 * table and call through it.
 */
#pragma once

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>
#include <pulse/stream.h>

#include "Outcome.h"

#include <string>

// libpulse, loaded when the device list or a recording first needs the sound server instead of
// when the program starts: with the libraries it brings along (libsndfile and its codecs,
// libsystemd) it would make the recorder's window appear about 1.5 ms later.

// Every entry point the capture calls, without its "pa_" prefix.
#define ZS_PULSE_ENTRY_POINTS(X)                                                                   \
    X(mainloop_new)                                                                                \
    X(mainloop_free)                                                                               \
    X(mainloop_get_api)                                                                            \
    X(mainloop_prepare)                                                                            \
    X(mainloop_poll)                                                                               \
    X(mainloop_dispatch)                                                                           \
    X(mainloop_iterate)                                                                            \
    X(context_new)                                                                                 \
    X(context_new_with_proplist)                                                                   \
    X(context_connect)                                                                             \
    X(context_disconnect)                                                                          \
    X(context_unref)                                                                               \
    X(context_get_state)                                                                           \
    X(context_errno)                                                                               \
    X(context_get_server_info)                                                                     \
    X(context_get_source_info_list)                                                                \
    X(strerror)                                                                                    \
    X(proplist_new)                                                                                \
    X(proplist_free)                                                                               \
    X(proplist_sets)                                                                               \
    X(operation_unref)                                                                             \
    X(sample_spec_valid)                                                                           \
    X(channel_map_init_extend)                                                                     \
    X(stream_new)                                                                                  \
    X(stream_unref)                                                                                \
    X(stream_connect_record)                                                                       \
    X(stream_disconnect)                                                                           \
    X(stream_set_state_callback)                                                                   \
    X(stream_set_read_callback)                                                                    \
    X(stream_get_state)                                                                            \
    X(stream_get_context)                                                                          \
    X(stream_get_device_name)                                                                      \
    X(stream_peek)                                                                                 \
    X(stream_drop)                                                                                 \
    X(stream_readable_size)                                                                        \
    X(stream_get_latency)                                                                          \
    X(stream_get_timing_info)                                                                      \
    X(stream_flush)                                                                                \
    X(stream_cork)

// Holds one pointer for each listed function, under its name without the prefix, so a call reads
// library->stream_peek(...). The pointers are null until the loader has bound them, so take the
// table from PulseLibrary() and check its outcome first; calls through a table made by hand would
// go through null. Callers see it as const and cannot rebind an entry.
struct TPulseLibrary {
// decltype does not evaluate its operand, so this copies the exact signature from the libpulse
// header without making the program link to the function. stream_cork, for one, becomes
// decltype(&::pa_stream_cork) stream_cork = nullptr. A listed name that the included headers do
// not declare fails to compile here.
#define ZS_PULSE_MEMBER(name) decltype(&::pa_##name) name = nullptr;
    // The list puts nothing between its items, so the macro passed in must bring its own
    // separator: a semicolon here, && in the loader.
    ZS_PULSE_ENTRY_POINTS(ZS_PULSE_MEMBER)
#undef ZS_PULSE_MEMBER
};

// The library, loaded on the first call and kept until the process ends; nullptr when it cannot or
// why it cannot be loaded. Any thread.
TOutcome<const TPulseLibrary*> PulseLibrary();
