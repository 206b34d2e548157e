/*
 * Cuts FDL telegrams off the front of a received byte stream and builds the slave's SD1 and SD2
 * replies. CutFrame decides by the first byte alone. A short acknowledgement or an SD4 token is
 * passed over whole. A fixed- or variable-length telegram is checked by its FCS and end delimiter,
 * then split by ReadBody. Anything else costs one byte, so a caller that keeps cutting
 * resynchronises byte by byte. Both reply builders compute their FCS with the same Sum over the
 * bytes from DA onward.
 */
#include "sim/profibus_frames.h"

namespace t6420::sim::pb {
namespace {

constexpr std::uint8_t kSd1 = 0x10;
constexpr std::uint8_t kSd2 = 0x68;
constexpr std::uint8_t kSd3 = 0xA2;
constexpr std::uint8_t kSd4 = 0xDC;
constexpr std::uint8_t kEnd = 0x16;
constexpr std::uint8_t kExtension = 0x80;

// Sums modulo 256, with the carries thrown away; an empty span gives 0.
std::uint8_t Sum(std::span<const std::uint8_t> bytes) {
    std::uint8_t sum = 0;
    for (std::uint8_t b : bytes) {
        sum = static_cast<std::uint8_t>(sum + b);
    }
    return sum;
}

CutResult Dropped(std::size_t n) {
    CutResult r;
    r.kind = Cut::Drop;
    r.length = n;
    return r;
}

// DA SA FC [DSAP] [SSAP] data, the bytes the FCS covers.
bool ReadBody(std::span<const std::uint8_t> body, Frame* f) {
    if (body.size() < 3) {
        return false;
    }
    f->da = body[0] & 0x7F;
    f->sa = body[1] & 0x7F;
    f->fc = body[2];
    std::size_t at = 3;
    // The DA extension bit announces a DSAP byte and the SA extension bit an SSAP byte, in that
    // order. A body too short for an announced SAP fails, which CutFrame turns into a Drop, so an
    // SD1 body of exactly three bytes fails for either bit.
    if ((body[0] & kExtension) != 0) {
        if (at >= body.size()) {
            return false;
        }
        f->hasDsap = true;
        f->dsap = body[at++];
    }
    if ((body[1] & kExtension) != 0) {
        if (at >= body.size()) {
            return false;
        }
        f->hasSsap = true;
        f->ssap = body[at++];
    }
    f->data.assign(body.begin() + static_cast<std::ptrdiff_t>(at), body.end());
    return true;
}

}  // namespace

CutResult CutFrame(std::span<const std::uint8_t> stream) {
    CutResult r;
    if (stream.empty()) {
        return r;
    }
    std::size_t total = 0;
    std::size_t bodyAt = 1;
    switch (stream[0]) {
        case kShortAck:
            r.kind = Cut::Other;
            r.length = 1;
            return r;
        case kSd4:
            if (stream.size() < 3) {
                return r;
            }
            r.kind = Cut::Other;
            r.length = 3;
            return r;
        case kSd1:
            total = 6;
            break;
        case kSd3:
            total = 14;
            break;
        case kSd2:
            if (stream.size() < 4) {
                return r;
            }
            // LE counts DA to the last data byte, so total = LE + 6. For example, LE 7 gives a
            // 13-byte telegram whose body is bytes 4 to 10, FCS at 11 and end delimiter at 12.
            if (stream[1] != stream[2] || stream[3] != kSd2 || stream[1] < 4 || stream[1] > 249) {
                return Dropped(1);
            }
            total = static_cast<std::size_t>(stream[1]) + 6;
            bodyAt = 4;
            break;
        default:
            return Dropped(1);
    }
    if (stream.size() < total) {
        return r;
    }
    const auto body = stream.subspan(bodyAt, total - 2 - bodyAt);
    if (stream[total - 2] != Sum(body) || stream[total - 1] != kEnd || !ReadBody(body, &r.frame)) {
        // A damaged telegram is not answered; resynchronise on the next byte.
        return Dropped(1);
    }
    r.kind = Cut::Request;
    r.length = total;
    return r;
}

std::vector<std::uint8_t> StatusReply(std::uint8_t master, std::uint8_t self, std::uint8_t fc) {
    std::vector<std::uint8_t> out{kSd1, master, self, fc};
    out.push_back(Sum(std::span<const std::uint8_t>(out).subspan(1)));
    out.push_back(kEnd);
    return out;
}

std::vector<std::uint8_t> DataReply(std::uint8_t master, std::uint8_t self, std::uint8_t fc,
                                    std::uint8_t dsap, std::uint8_t ssap,
                                    std::span<const std::uint8_t> data) {
    const auto le = static_cast<std::uint8_t>(5 + data.size());
    std::vector<std::uint8_t> out{kSd2,
                                  le,
                                  le,
                                  kSd2,
                                  static_cast<std::uint8_t>(master | kExtension),
                                  static_cast<std::uint8_t>(self | kExtension),
                                  fc,
                                  dsap,
                                  ssap};
    out.insert(out.end(), data.begin(), data.end());
    // The FCS skips the four header bytes. LE is 5 plus the data size because DA, SA, FC, DSAP and
    // SSAP are counted with the data.
    out.push_back(Sum(std::span<const std::uint8_t>(out).subspan(4)));
    out.push_back(kEnd);
    return out;
}

}  // namespace t6420::sim::pb
