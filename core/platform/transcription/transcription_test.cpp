/*
 * Unit tests for the transcription helpers. They cover extracting video ids from addresses, the
 * lenient member lookups on parsed answers, and the speech client failing on a missing file before
 * any request is made.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "platform/transcription/service_answer.h"
#include "platform/transcription/speech_transcription_client.h"
#include "platform/transcription/video_transcript_client.h"
#include "utils/file_utils.h"

namespace orvant::transcription {
namespace {

TEST(Transcription, VideoIds) {
    EXPECT_EQ(video_id("https://www.youtube.com/watch?list=x&v=abcdefghijk&t=1"), "abcdefghijk");
    EXPECT_EQ(video_id("youtu.be/abcdefghijk"), "abcdefghijk");
    // Ten id characters followed by "!" leave no 11-character run, so this address yields no id.
    EXPECT_EQ(video_id("https://youtube.com/watch?v=abcdefghij!"), "");
    // The host is the text before the first slash after the scheme, so a matching path on another
    // host is refused.
    EXPECT_EQ(video_id("https://evil.example/youtube.com/watch?v=abcdefghijk"), "");
}

TEST(Transcription, AnswerMembers) {
    // "text" is a number here, so text_member must give null for it while number_member still
    // reads "start".
    Value a = parse_answer(R"({"language": "en", "start": 1, "end": 2.5, "text": 3})");
    ASSERT_TRUE(a.is_dict());
    EXPECT_EQ(*text_member(a, "language"), "en");
    EXPECT_EQ(text_member(a, "text"), nullptr);
    EXPECT_EQ(number_member(a, "start", -1), 1.0);
    EXPECT_EQ(number_member(a, "language", -1), -1.0);
    EXPECT_TRUE(parse_answer("not json").is_none());
}

TEST(Transcription, SpeechNeedsAFile) {
    try {
        // Default settings carry no key; the test can pass only because the file check throws
        // before any network use.
        transcribe_speech({}, "/nonexistent/file.wav");
        FAIL() << "a missing file was sent";
    } catch (const utils::FileError& e) {
        EXPECT_EQ(e.error, ENOENT);
        EXPECT_EQ(e.path, "/nonexistent/file.wav");
    }
}

}  // namespace
}  // namespace orvant::transcription
