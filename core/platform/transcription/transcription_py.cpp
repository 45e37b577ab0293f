/*
 * Exposes the transcription calls to Python under the platform.transcription submodule. Each
 * binding converts its Python arguments into UTF-8 settings. segments_of then runs the blocking
 * service call with the GIL released and turns the resulting AudioTranscript records into a list
 * of four-element tuples. video_id is passed through directly.
 */
#include <pybind11/stl.h>

#include "platform/transcription/speech_transcription_client.h"
#include "platform/transcription/video_transcript_client.h"
#include "python/convert.h"
#include "python/gil.h"
#include "python/module.h"

namespace py = pybind11;
namespace speech = orvant::transcription;

namespace {

// Runs one service call without the GIL and gives its segments as
// (text, start_time, end_time, lang_id) tuples.
template <class Call>
py::list segments_of(Call call) {
    std::vector<speech::AudioTranscript> ts;
    {
        // The GIL is released only around the call; the Python list is built after the guard ends,
        // because creating Python objects needs the GIL.
        orvant::pybind::ReleasedGil release;
        ts = call();
    }
    py::list out;
    for (const auto& t : ts)
        out.append(py::make_tuple(orvant::pybind::from_utf8(t.text), t.start_time, t.end_time,
                                  orvant::pybind::from_utf8(t.lang_id)));
    return out;
}

}  // namespace

ORVANT_BINDINGS(transcription, 21) {
    auto sub = orvant::pybind::submodule(m, "platform.transcription");

    sub.def("transcribe_speech", [](py::handle path, py::handle api_key, py::handle base_url, py::handle model,
                                    long timeout) {
        speech::SpeechTranscriptionSettings s;
        s.api_key = orvant::pybind::to_utf8(api_key);
        s.base_url = orvant::pybind::to_utf8(base_url);
        s.model = orvant::pybind::to_utf8(model);
        s.timeout_seconds = timeout;
        std::string p = orvant::pybind::to_utf8(path);
        // The lambda captures the settings and path by reference; they stay alive because
        // segments_of calls it before returning.
        return segments_of([&] { return speech::transcribe_speech(s, p); });
    });
    sub.def("fetch_video_transcript", [](py::handle source, py::handle base_url, std::vector<std::string> languages,
                                         long timeout) {
        speech::VideoTranscriptSettings s;
        s.base_url = orvant::pybind::to_utf8(base_url);
        // pybind11/stl.h converts the Python sequence of language strings into this vector.
        s.languages = std::move(languages);
        s.timeout_seconds = timeout;
        std::string src = orvant::pybind::to_utf8(source);
        return segments_of([&] { return speech::fetch_video_transcript(s, src); });
    });
    sub.def("video_id", [](py::handle source) { return speech::video_id(orvant::pybind::to_utf8(source)); });
}
