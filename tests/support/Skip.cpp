/*
 * Decides whether a test with an unmet need is skipped or fails, and turns a whole run into an
 * exit status. KELTO_TEST_REQUIRE is read on both sides: when a test gives up, and around the run
 * in runAllTests(). The two sides meet in the message text: a skip made here starts with
 * kSkipPrefix, and runAllTests() looks for that prefix to tell it from a bare GTEST_SKIP.
 */
#include "Skip.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <utility>
#include <vector>

namespace kelto::test {

namespace {

// A new Need must get a row here. Without one needName() gives "?" and runAllTests() refuses its
// name in KELTO_TEST_REQUIRE as unknown.
constexpr std::pair<Need, const char*> kNeeds[] = {
    {Need::testDesktop, "desktop"},
    {Need::waylandDesktop, "wayland"},
    {Need::sessionBus, "session-bus"},
    {Need::root, "root"},
    {Need::sphinx, "sphinx"},
    {Need::testData, "test-data"},
    {Need::whisperModel, "whisper-model"},
    {Need::noKeltoPackage, "no-kelto-package"},
    {Need::speechSynthesis, "speech-synthesis"},
    {Need::loadableBackends, "loadable-backends"},
    {Need::realDesktop, "real-desktop"},
    {Need::anotherDesktopsRoad, "another-desktop"},
    {Need::clangFormat14, "clang-format-14"},
};

constexpr const char* kSkipPrefix = "needs ";

// The names KELTO_TEST_REQUIRE lists (spaces or commas between them).
std::vector<std::string> requiredNames()
{
    std::vector<std::string> names;
    const char* value = std::getenv("KELTO_TEST_REQUIRE");
    std::string text = value ? value : "";
    for (char& c : text)
        if (c == ',')
            c = ' ';
    // Extraction skips runs of blanks, so "root,,sphinx" gives two names, and an unset or empty
    // variable gives none.
    std::istringstream words(text);
    for (std::string word; words >> word;)
        names.push_back(word);
    return names;
}

bool isKnownName(const std::string& name)
{
    for (const auto& [need, known] : kNeeds)
        if (name == known)
            return true;
    return false;
}

// Keeps each skip on a single report line: "a\nb\n" becomes "a; b".
std::string oneLine(std::string text)
{
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    for (std::string::size_type at = 0; (at = text.find('\n', at)) != std::string::npos;)
        text.replace(at, 1, "; ");
    return text;
}

// Collects the skipped tests with the reason each gave.
class SkipReport final : public ::testing::EmptyTestEventListener {
public:
    struct Skip {
        std::string test;
        std::string why;
    };
    std::vector<Skip> skips;

    void OnTestEnd(const ::testing::TestInfo& info) override
    {
        const ::testing::TestResult& result = *info.result();
        if (!result.Skipped())
            return;
        std::string why;
        // Where a test skipped more than once, the last message is the one kept.
        for (int i = 0; i < result.total_part_count(); ++i)
            if (result.GetTestPartResult(i).skipped())
                why = result.GetTestPartResult(i).message();
        skips.push_back({std::string(info.test_suite_name()) + "." + info.name(), oneLine(why)});
    }
};

} // namespace

const char* needName(Need need)
{
    for (const auto& [known, name] : kNeeds)
        if (known == need)
            return name;
    return "?";
}

bool isRequired(Need need)
{
    for (const std::string& name : requiredNames())
        if (name == needName(need))
            return true;
    return false;
}

// Assigning to AssertHelper records the result at the file and line where the macro was used. It
// does not leave the test; the return in KELTO_SKIP_WITHOUT does that.
void SkipWithout::operator=(const ::testing::Message& why) const
{
    const std::string name = needName(need_);
    if (isRequired(need_)) {
        const std::string message = "this run must have " + name + " (KELTO_TEST_REQUIRE lists it), so the test " +
            "must run, but: " + why.GetString();
        ::testing::internal::AssertHelper(::testing::TestPartResult::kFatalFailure, file_, line_, message.c_str()) =
            ::testing::Message();
    } else {
        const std::string message = kSkipPrefix + name + ": " + why.GetString();
        ::testing::internal::AssertHelper(::testing::TestPartResult::kSkip, file_, line_, message.c_str()) =
            ::testing::Message();
    }
}

int runAllTests()
{
    const std::vector<std::string> required = requiredNames();
    // Checked before any test runs: a misspelt name would match no need, and the tests meant to be
    // required would skip unnoticed.
    for (const std::string& name : required) {
        if (!isKnownName(name)) {
            std::string known;
            for (const auto& [need, n] : kNeeds)
                known += std::string(known.empty() ? "" : " ") + n;
            std::fprintf(stderr, "KELTO_TEST_REQUIRE names an unknown need \"%s\" (known: %s)\n", name.c_str(),
                         known.c_str());
            return 1;
        }
    }
    // Must be appended before the run to see its tests. The pointer stays usable afterwards
    // because the list lives as long as the UnitTest singleton.
    auto* report = new SkipReport; // the listener list owns it
    ::testing::UnitTest::GetInstance()->listeners().Append(report);
    const int status = RUN_ALL_TESTS();

    bool unnamed = false;
    for (const SkipReport::Skip& skip : report->skips) {
        std::printf("kelto-skip: %s %s: %s\n", program_invocation_short_name, skip.test.c_str(), skip.why.c_str());
        // rfind with position 0 matches only at the start of the text. GoogleTest does not count a
        // skip as a failure, so status can be 0 here and unnamed has to carry the failure to the
        // exit status.
        if (!required.empty() && skip.why.rfind(kSkipPrefix, 0) != 0) {
            unnamed = true;
            std::printf("[  FAILED  ] %s: a skip that names no need, where KELTO_TEST_REQUIRE is set (skip with "
                        "KELTO_SKIP_WITHOUT from tests/support/Skip.h)\n",
                        skip.test.c_str());
        }
    }
    std::fflush(stdout);
    if (status != 0 || unnamed)
        return 1;
    // A program counts as skipped only when nothing in it ran: one whose other tests passed counts
    // as passed (its skips are listed above and in the run's summary).
    const int ran = ::testing::UnitTest::GetInstance()->successful_test_count();
    // With three skips and no pass this gives 77; with two skips and one pass, 0. A run that
    // selects no tests has no skips either and gives 0.
    return report->skips.empty() || ran > 0 ? 0 : 77;
}

} // namespace kelto::test
