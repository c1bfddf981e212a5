/*
 * Plays short scripts of pauses, resumes and lookups on a TPauseCuts and compares the stretch each
 * lookup gives with the expected one. The steps of a case run in order on one fresh object, so a
 * lookup sees the cuts made before it, and lookups within a case go up in offset.
 */
#include "PauseCuts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The end of a stretch that no pause or resume has closed yet.
constexpr auto open = TPauseCuts::Unknown;

// One step on the cuts: a pause or resume at an offset, or a look at the stretch of an offset.
struct TStep {
    char what; // 'p' pause, 'r' resume, 's' span
    std::int64_t offset;
    TPauseCuts::TSpan expected{};
};

struct TCutsCase {
    const char* name;
    std::vector<TStep> steps;
    bool pausedAfter;
};

// As text, so that one comparison covers all three fields and a failure prints both spans.
std::string Describe(const TPauseCuts::TSpan& span) {
    return std::string(span.Recorded ? "recorded" : "paused") + " from " +
           std::to_string(span.Start) + " to " + std::to_string(span.End);
}

TEST(PauseCuts, StretchesFollowThePausesAndResumes) {
    // Expected recorded stretches start at 0 even after a resume: with a pause from 100 to 250,
    // offset 250 gives 0 to open. A paused stretch starts at its pause and holds that offset
    // itself, so 100 is already paused.
    const TCutsCase cases[] = {
        {"no pause: one open recorded stretch", {{'s', 0, {true, 0, open}}}, false},
        {"before a pause, recorded up to it",
         {{'p', 100}, {'s', 40, {true, 0, 100}}, {'s', 100, {false, 100, open}}},
         true},
        {"a resume closes the paused stretch",
         {{'p', 100}, {'r', 250}, {'s', 120, {false, 100, 250}}, {'s', 250, {true, 0, open}}},
         false},
        {"a second pause while paused changes nothing",
         {{'p', 100}, {'p', 180}, {'s', 150, {false, 100, open}}},
         true},
        {"a resume while recording changes nothing",
         {{'r', 50}, {'s', 60, {true, 0, open}}},
         false},
        {"a cut never falls before the last one: the pause is empty",
         {{'p', 100}, {'r', 80}, {'s', 99, {true, 0, 100}}, {'s', 100, {true, 0, open}}},
         false},
        {"passed pauses are forgotten, later ones stay",
         {{'p', 10},
          {'r', 20},
          {'p', 30},
          {'r', 40},
          {'s', 25, {true, 0, 30}},
          {'s', 35, {false, 30, 40}},
          {'s', 45, {true, 0, open}}},
         false},
    };
    for (const auto& c : cases) {
        TPauseCuts cuts;
        for (const auto& step : c.steps) {
            if (step.what == 'p') {
                cuts.Pause(step.offset);
            } else if (step.what == 'r') {
                cuts.Resume(step.offset);
            } else {
                const auto span = cuts.SpanAt(step.offset);
                EXPECT_EQ(Describe(span), Describe(step.expected))
                    << c.name << ", at " << step.offset;
            }
        }
        EXPECT_EQ(cuts.Paused(), c.pausedAfter) << c.name;
    }
}

// Had the pause at 100 survived, the one at 20 would change nothing and the stretch at 10 would
// end at 100.
TEST(PauseCuts, ClearStartsAfresh) {
    TPauseCuts cuts;
    cuts.Pause(100);
    cuts.Clear();
    EXPECT_FALSE(cuts.Paused());
    cuts.Pause(20);
    EXPECT_EQ(Describe(cuts.SpanAt(10)), Describe({true, 0, 20}));
}

} // namespace
