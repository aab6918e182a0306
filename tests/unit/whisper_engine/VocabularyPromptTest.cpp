/*
 * Checks how a list of words becomes the prompt handed to whisper.cpp: joined with commas, in
 * order, and cut between words to a token limit. The cut is first tried alone, with the token
 * counter passed in as a function, so that no model is needed. Then come the decode parameters
 * that carry the prompt. Last, a WhisperRuntime with a loaded model builds a prompt from its
 * hints, and whisper.cpp's own tokenizer counts the result again.
 */
#include "whisper/VocabularyPrompt.h"
#include "Skip.h"
#include "TestEnvironment.h"
#include "whisper/WhisperRuntime.h"

#include <whisper.h>

#include <gtest/gtest.h>

namespace kelto::test {
namespace {

// A stand-in tokenizer: one token a character.
int characters(const QString& text) { return static_cast<int>(text.size()); }

TEST(VocabularyPrompt, WordsInOrderJoinedAndCutAtTheLastWholeWordThatFits)
{
    const QStringList words{"PostgreSQL", "Kelto", "Anna Karenina", "Zed"};
    struct Case {
        int maxTokens;
        const char* prompt;
    };
    // With one token a character the lengths can be added by hand: "PostgreSQL" is 10, ", Kelto"
    // brings it to 17, ", Anna Karenina" to 32 and ", Zed" to 37. The separator counts too, so a
    // limit of 16 falls back to 10 characters, and 36 falls back to 32. "Anna Karenina" is one
    // entry and is kept or dropped whole, despite its space.
    const Case cases[] = {
        {1000, "PostgreSQL, Kelto, Anna Karenina, Zed"},
        {37, "PostgreSQL, Kelto, Anna Karenina, Zed"}, // exactly the length
        {36, "PostgreSQL, Kelto, Anna Karenina"},
        {17, "PostgreSQL, Kelto"},
        {16, "PostgreSQL"},
        {9, ""}, // not even the first word
        {0, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(vocabularyPrompt(words, c.maxTokens, characters), QString::fromUtf8(c.prompt)) << c.maxTokens;
    EXPECT_EQ(vocabularyPrompt({}, 100, characters), QString());
}

TEST(VocabularyPrompt, ALongListKeepsTheMostRecentWordsAndAsksFewCounts)
{
    QStringList words;
    for (int i = 0; i < 500; ++i)
        words.append(QStringLiteral("word%1").arg(i, 3, 10, QLatin1Char('0')));
    int counts = 0;
    const QString prompt = vocabularyPrompt(words, 223, [&](const QString& text) {
        ++counts;
        return characters(text);
    });
    // Words at the front of the list survive the cut, so the caller has to put the most recent
    // ones first.
    EXPECT_TRUE(prompt.startsWith(QStringLiteral("word000, word001, ")));
    EXPECT_LE(prompt.size(), 223);
    // Each word has 7 characters and each separator 2, so n words take 9n - 2. At 25 words that is
    // exactly 223; a result of 214 or less would have had room for another 9.
    EXPECT_GT(prompt.size(), 223 - 9) << "room for one more word was left";
    // Halving 500 candidates takes about 9 steps, so 12 leaves some slack, while counting after
    // each added word would take about 25.
    EXPECT_LE(counts, 12) << "the cut is searched, not walked word by word";
}

TEST(DecodeParameters, WithoutAPromptTheyAreThoseOfBefore)
{
    const WhisperCancellation cancellation;
    const whisper_full_params plain = WhisperRuntime::decodeParameters(4, "en", nullptr, cancellation);
    const whisper_full_params defaults = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    EXPECT_EQ(plain.initial_prompt, nullptr);
    EXPECT_EQ(plain.prompt_tokens, defaults.prompt_tokens);
    EXPECT_EQ(plain.prompt_n_tokens, defaults.prompt_n_tokens);
    EXPECT_EQ(plain.carry_initial_prompt, defaults.carry_initial_prompt);
    EXPECT_TRUE(plain.no_context);
    EXPECT_EQ(plain.n_threads, 4);
    EXPECT_STREQ(plain.language, "en");

    const char* prompt = "Kelto, PostgreSQL";
    const whisper_full_params hinted = WhisperRuntime::decodeParameters(4, "en", prompt, cancellation);
    // This compares addresses, not text: the parameters point at the caller's string, which
    // therefore has to outlive the decode that uses them.
    EXPECT_EQ(hinted.initial_prompt, prompt);
    // Apart from the prompt, the same parameters.
    whisper_full_params same = hinted;
    // The copy is a plain struct, so clearing its pointer leaves hinted as it was and removes the
    // one expected difference before the comparison.
    same.initial_prompt = nullptr;
    EXPECT_EQ(same.strategy, plain.strategy);
    EXPECT_EQ(same.prompt_tokens, plain.prompt_tokens);
    EXPECT_EQ(same.no_context, plain.no_context);
    EXPECT_EQ(same.temperature_inc, plain.temperature_inc);
    EXPECT_EQ(same.abort_callback_user_data, plain.abort_callback_user_data);
}

// With the real tokenizer of a loadable test model.
TEST(VocabularyPromptWithAModel, EmptyListGivesNoPromptAndALongOneStaysWithinTheLimit)
{
    const QString model = testDataFile(QStringLiteral("models/for-tests-ggml-tiny.en.bin"));
    if (model.isEmpty())
        KELTO_SKIP_WITHOUT(Need::testData) << "not run: the test models are missing (run scripts/setup.sh)";
    WhisperRuntime runtime(WhisperRuntime::defaultResourceDirectories());
    ASSERT_FALSE(runtime.prepare(model).has_value());

    runtime.setVocabularyHints({});
    EXPECT_TRUE(runtime.vocabularyPrompt().isEmpty());

    QStringList words;
    for (int i = 0; i < 500; ++i)
        words.append(QStringLiteral("Zorblax%1").arg(i));
    runtime.setVocabularyHints(words);
    const QByteArray prompt = runtime.vocabularyPrompt();
    EXPECT_TRUE(prompt.startsWith("Zorblax0, Zorblax1, Zorblax2")) << prompt.constData();

    // The engine's own count of the prompt's tokens, against whisper.cpp's limit.
    whisper_context_params params = whisper_context_default_params();
    params.use_gpu = false;
    whisper_context* context = whisper_init_from_file_with_params(model.toLocal8Bit().constData(), params);
    ASSERT_NE(context, nullptr);
    // One slot for each byte of the prompt and one more. whisper_tokenize returns a negative
    // number when the buffer is too small, which the lower bound below would catch as well.
    std::vector<whisper_token> tokens(static_cast<std::size_t>(prompt.size()) + 1);
    const int count = whisper_tokenize(context, prompt.constData(), tokens.data(), static_cast<int>(tokens.size()));
    // whisper.cpp uses at most half of the text context, less one token, for a prompt: a context
    // of 448 gives 223.
    const int limit = whisper_n_text_ctx(context) / 2 - 1;
    whisper_free(context);
    // The lower bound shows that the limit was put to use: a prompt cut far too early would pass
    // the upper bound alone.
    EXPECT_GT(count, limit / 2);
    EXPECT_LE(count, limit);

    // Back to no words: back to no prompt.
    runtime.setVocabularyHints({});
    EXPECT_TRUE(runtime.vocabularyPrompt().isEmpty());
}

} // namespace
} // namespace kelto::test
