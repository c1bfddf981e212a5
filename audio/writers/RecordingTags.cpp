#include "RecordingTags.h"

#include <ctime>
#include <filesystem>

TRecordingTags TRecordingTags::CompletedFor(const std::string& fileName) const {
    TRecordingTags tags = *this;
    if (tags.Title.empty()) {
        tags.Title = std::filesystem::path(fileName).stem().string();
    }
    if (tags.Date.empty()) {
        tags.Date = IsoDateTimeNow();
    }
    return tags;
}

std::vector<std::pair<std::string, std::string>> TRecordingTags::VorbisComments() const {
    std::vector<std::pair<std::string, std::string>> comments;
    for (const auto& [name, text] : {std::pair<const char*, const std::string&>{"TITLE", Title},
                                     {"ARTIST", Artist},
                                     {"ALBUM", Album},
                                     {"COMMENT", Comment},
                                     {"DATE", Date}}) {
        if (!text.empty()) {
            comments.emplace_back(name, text);
        }
    }
    comments.emplace_back("ENCODER", EncoderName());
    return comments;
}

std::string EncoderName() {
    return std::string("Zelto Sonaro ") + ZS_VERSION_TEXT;
}

std::string IsoDateTimeNow() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &local);
    // strftime gives the offset as +0100; ISO 8601's extended form writes +01:00.
    std::string result = text;
    if (result.size() >= 5) {
        result.insert(result.size() - 2, ":");
    }
    return result;
}
