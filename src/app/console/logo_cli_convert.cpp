// convert: a picture turned into a logo file as the window's conversion dialog turns it: read by
// the window's own decoder on each OS, flattened, scaled and thresholded or dithered by the same
// picture_convert chain, and encoded by the same BMP writer, so that both give the same bytes
// for the same choices.

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <sstream>

#include "app/console/logo_cli_internal.h"
#include "logo/bmp_writer.h"
#include "logo/logo_file.h"

namespace t6420::cli {

namespace {

// What a conversion came to.
struct Converted {
    ExitCode code = kExitOk;
    std::string error;
    std::vector<std::string> notices;
    std::uint8_t threshold = 0;  // the level used; 0 when dithered
};

// Written under a name of its own in the same folder, then renamed over `path`: a failure leaves
// no half-written file behind and an existing file as it was. Both names stay paths from start
// to end: on Windows a narrow name taken back out of a path comes in another encoding, and
// would name another file.
bool WriteLogo(const std::string& path, const IndexImage& logo, std::string* error) {
    const std::filesystem::path target(path);
    const std::vector<std::uint8_t> bytes = EncodeLogoBmp(logo);
    std::filesystem::path temp;
    std::random_device random;
    NewFile made = NewFile::NameTaken;
    // A name taken by chance (or on purpose) is passed over for another.
    for (int attempt = 0; attempt < 8 && made == NewFile::NameTaken; ++attempt) {
        temp = target;
        temp += ".part" + std::to_string(random() % 1'000'000);
        made = WriteNewFile(temp, bytes, error);
    }
    if (made == NewFile::NameTaken) {
        *error = "no free name for a temporary file beside it";
    }
    if (made != NewFile::Written) {
        return false;
    }
    std::error_code ec;
    std::filesystem::rename(temp, target, ec);
    if (ec) {
        *error = ec.message();
        std::filesystem::remove(temp, ec);
        return false;
    }
    return true;
}

Converted Convert(const Options& o) {
    Converted c;
    auto fail = [&c](ExitCode code, std::string text) {
        c.code = code;
        c.error = std::move(text);
        return c;
    };
    const PictureDecoder decode = WindowPictureDecoder();
    if (decode == nullptr) {
        return fail(kExitUsage,
                    "this build reads no pictures: it was built without the Qt window, whose "
                    "picture readers convert uses");
    }
    // Checked as a logo file is before any reader sees it: a pipe or a device would hold the
    // reader for ever, and a missing file or a folder gets its own reason.
    std::vector<std::uint8_t> bytes;
    std::string why;
    if (ReadLogoFile(o.file, bytes, &why) != LogoFileRead::Ok) {
        return fail(kExitLogoFile, o.file + " " + why);
    }
    const PictureRead read = decode(o.file);
    if (!read.picture) {
        return fail(kExitLogoFile, read.fault == PictureFault::NotAPicture
                                       ? o.file + " is not a picture."
                                       : PictureFaultText(read.fault, o.file));
    }
    // The dialog's chain: the picture over its transparent parts' tone, scaled with bars of that
    // tone, then thresholded or dithered (the scaled picture passes ConvertPicture's own scaling
    // unchanged).
    const FlatPicture flat = Flatten(*read.picture, o.transparent);
    const GreyImage scaled = ScaleToLogo(flat.grey, o.conversion.fit, flat.background);
    const ConvertResult result = ConvertPicture(scaled, o.conversion);
    c.notices = PictureNotices(*read.picture, flat, o.transparent);
    c.threshold = result.threshold;
    std::string error;
    if (!WriteLogo(o.outFile, result.logo, &error)) {
        return fail(kExitLogoFile, "cannot write " + o.outFile + ": " + error);
    }
    return c;
}

const char* ToneWord(const Options& o) {
    if (o.conversion.tone == ToneMode::Dither) {
        return "dither";
    }
    return o.conversion.threshold ? "threshold" : "otsu";
}

std::string Json(const Options& o, const Converted& c) {
    std::ostringstream j;
    j << "{\"command\":\"convert\",\"in\":" << JsonString(o.file)
      << ",\"out\":" << JsonString(o.outFile)
      << ",\"size\":" << (o.conversion.fit == FitMode::Fill ? "\"fill\"" : "\"fit\"")
      << ",\"tone\":\"" << ToneWord(o) << "\"";
    if (c.threshold > 0) {
        j << ",\"threshold\":" << int{c.threshold};
    }
    j << ",\"invert\":" << (o.conversion.invert ? "true" : "false")
      << ",\"transparent\":" << (o.transparent == Transparency::Lit ? "\"lit\"" : "\"unlit\"")
      << ",\"notices\":[";
    for (std::size_t i = 0; i < c.notices.size(); ++i) {
        j << (i > 0 ? "," : "") << JsonString(c.notices[i]);
    }
    j << "],\"ok\":" << (c.code == kExitOk ? "true" : "false") << ",\"exit\":" << c.code;
    if (!c.error.empty()) {
        j << ",\"error\":" << JsonString(c.error);
    }
    j << "}";
    return j.str();
}

// "fill, threshold 131 by Otsu's method, inverted".
std::string ChoicesText(const Options& o, const Converted& c) {
    std::string text = o.conversion.fit == FitMode::Fill ? "fill" : "fit";
    if (o.conversion.tone == ToneMode::Dither) {
        text += ", dithered";
    } else {
        text += ", threshold " + std::to_string(c.threshold);
        if (!o.conversion.threshold) {
            text += " by Otsu's method";
        }
    }
    if (o.conversion.invert) {
        text += ", inverted";
    }
    if (o.transparent == Transparency::Lit) {
        text += ", transparent parts lit";
    }
    return text;
}

// A path as a shell takes it back: quoted when it holds anything beyond the usual characters.
std::string ShellWord(const std::string& path) {
    static constexpr std::string_view kPlain =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_./\\:+,=@%-";
    if (!path.empty() && path.find_first_not_of(kPlain) == std::string::npos) {
        return path;
    }
    std::string word = "\"";
    for (const char ch : path) {
        if (ch == '"' || ch == '$' || ch == '`') {
            word += '\\';
        }
        word += ch;
    }
    return word + "\"";
}

}  // namespace

options::Group ConvertOptionGroup() {
    return {"Convert options (the defaults are those of the window's conversion dialog):",
            {
                options::Flag("fit",
                              "the whole picture, with white bars where its shape differs "
                              "from the logo's (default)"),
                options::Flag("fill", "the logo covered, the picture's overhang cut off"),
                options::Integer("threshold", "N", 1, 255,
                                 "lit where the grey level (0 black to 255 white) is below N"),
                options::Flag("otsu",
                              "the threshold chosen from the picture by Otsu's method "
                              "(default)"),
                options::Flag("dither", "Floyd-Steinberg dithering instead of a threshold"),
                options::Flag("invert", "lit and unlit swapped"),
                options::Flag("transparent-lit",
                              "transparent parts lit (default: unlit, as background)"),
            }};
}

bool TakeConvertOptions(const options::Arguments& given, const std::string& command, Options* o,
                        std::string* error) {
    if (o->command != Command::Convert) {
        for (const options::Option& option : ConvertOptionGroup().options) {
            if (given.Has(option.name)) {
                return Fail(error, "--" + option.name + " does not go with " + command);
            }
        }
        return true;
    }
    // One of each set at most: "--fit --fill" has no meaning to take.
    const std::vector<std::vector<std::string>> exclusive = {{"fit", "fill"},
                                                             {"threshold", "otsu", "dither"}};
    for (const auto& set : exclusive) {
        const std::string* first = nullptr;
        for (const std::string& name : set) {
            if (!given.Has(name)) {
                continue;
            }
            if (first != nullptr) {
                return Fail(error, "--" + *first + " and --" + name + " exclude each other");
            }
            first = &name;
        }
    }
    o->conversion.fit = given.Has("fill") ? FitMode::Fill : FitMode::Fit;
    o->conversion.tone = given.Has("dither") ? ToneMode::Dither : ToneMode::Threshold;
    if (const std::optional<long long> level = given.Number("threshold")) {
        o->conversion.threshold = static_cast<std::uint8_t>(*level);
    }
    o->conversion.invert = given.Has("invert");
    o->transparent = given.Has("transparent-lit") ? Transparency::Lit : Transparency::Unlit;
    return true;
}

int RunConvert(const Options& o, std::ostream& out, std::ostream& err) {
    const Converted c = Convert(o);
    if (!o.quiet) {
        for (const std::string& notice : c.notices) {
            err << "t6420-logo: " << o.file << ": " << notice << "\n";
        }
    }
    if (o.json) {
        out << Json(o, c) << std::endl;
    } else if (c.code != kExitOk) {
        err << "t6420-logo: convert: " << c.error << std::endl;
    } else if (!o.quiet) {
        out << o.outFile << ": the logo of " << o.file << " (" << ChoicesText(o, c) << ")"
            << std::endl;
    }
    return c.code;
}

std::string ConvertHint(const std::string& logo, const std::string& error) {
    if (error != kMsgLogoSize && error != kMsgLogoDepth) {
        return {};
    }
    std::vector<std::uint8_t> head;
    if (ReadLogoFile(logo, head) != LogoFileRead::Ok) {
        return {};
    }
    head.resize(std::min(head.size(), kPictureHeadBytes));
    // By its bytes alone: a text file named *.png would only fail again in convert.
    const bool bmp = head.size() >= 2 && head[0] == 'B' && head[1] == 'M';
    if (!bmp && !IsPictureFile({}, head)) {
        return {};
    }
    // Beside the picture, as the window's "Save as" proposes it.
    const std::size_t slash = logo.find_last_of("/\\");
    const std::size_t nameAt = slash == std::string::npos ? 0 : slash + 1;
    const std::size_t dot = logo.rfind('.');
    const std::size_t stemEnd = dot == std::string::npos || dot <= nameAt ? logo.size() : dot;
    const std::string proposed = logo.substr(0, stemEnd) + "-128x48.bmp";
    return "convert it with: t6420-logo convert " + ShellWord(logo) + " " + ShellWord(proposed);
}

}  // namespace t6420::cli
