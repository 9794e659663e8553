/*
 * Turns a saved result into one line of JSON and reads such a line back. Reading narrows step by
 * step: length, encoding, syntax, the version field, then FromJson and CheckImported on the whole
 * result. A refusal comes back as the variant's text, a FormatError's included, instead of being
 * thrown.
 */
#include "record/export_line.h"

#include <string_view>

#include "record/result_bounds.h"
#include "record/result_checks.h"
#include "record/result_json.h"
#include "sys/translation.h"

namespace record {
namespace {

// Whether the bytes are UTF-8: JSON text must be.
bool IsUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // The lead byte's high bits give the length: 0xC3 shifted by 5 is 0x6, so two bytes; a
        // stray 0x80 fits no pattern and gets 0, which is refused.
        const int length = lead < 0x80           ? 1
                           : (lead >> 5) == 0x6  ? 2
                           : (lead >> 4) == 0xE  ? 3
                           : (lead >> 3) == 0x1E ? 4
                                                 : 0;
        if (length == 0 || i + length > text.size()) {
            return false;
        }
        for (int k = 1; k < length; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) >> 6) != 0x2) {
                return false;
            }
        }
        i += length;
    }
    return true;
}

}  // namespace

std::string ExportLine(const SavedResult& saved) {
    Json json = ToJson(saved.measurement);
    json["label"] = Nullable(saved.label);
    return JsonLine(json);
}

std::variant<ExportedResult, std::string> ReadExportLine(const std::string& line) {
    if (line.size() > LongestExportLine) {
        return std::string(_("longer than 1 MiB"));
    }
    if (!IsUtf8(line)) {
        return std::string(_("not UTF-8"));
    }
    // With exceptions off, a syntax error gives a discarded value instead of a throw.
    const auto json = Json::parse(line, nullptr, false);
    if (json.is_discarded()) {
        return std::string(_("not JSON"));
    }
    if (!json.is_object() || !json.contains("format_version")) {
        return std::string(_("no format_version: not a result exported by pellucor-cli"));
    }
    try {
        ExportedResult result;
        if (const auto label = json.find("label"); label != json.end() && !label->is_null()) {
            result.label = label->get<std::string>();
            CheckLabel(*result.label);
        }
        result.measurement = FromJson(json);
        CheckImported(json, result.measurement);
        return result;
    } catch (const FormatError& error) {
        return std::string(error.what());
    } catch (const Json::exception&) {
        // Comes from get<std::string>() above where the label is, say, a number.
        return std::string(_("the label is not a text"));
    }
}

}  // namespace record
