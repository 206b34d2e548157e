/*
 * Reads a reply in as many pieces as arrive: the first read waits until the first-byte deadline,
 * each later one until a byte time-out after the last byte. It stops when the bytes stop being
 * incomplete, the buffer fills, a read brings nothing, or the port fails.
 */
#include "drivers/mb_receive.h"

#include <span>

namespace t6420::modbus {

LineReply ReceiveReply(ports::SerialLine& line, IWaiter& waiter, const Adu& request,
                       std::uint8_t* buffer, Clock::time_point firstByteBy,
                       std::chrono::milliseconds byteTimeout) {
    LineReply reply;
    auto deadline = firstByteBy;
    for (;;) {
        const ports::ReadResult got = line.ReadUntil(
            std::span<std::uint8_t>(buffer + reply.size, kMaxAdu - reply.size), deadline, waiter);
        if (got.failed) {
            reply.end = LineReply::End::Failed;
            reply.why = got.why;
            return reply;
        }
        if (got.count == 0) {
            // `size` keeps the bytes read so far, so a reply cut short can still be traced.
            reply.end = LineReply::End::TimedOut;
            return reply;
        }
        reply.size += got.count;
        reply.last = waiter.Now();
        deadline = reply.last + byteTimeout;
        // Any result other than Incomplete ends listening; the caller judges whether the frame is
        // good.
        if (ScanReply(buffer, reply.size, request.Function()).scan != ReplyScan::Incomplete) {
            reply.end = LineReply::End::Frame;
            return reply;
        }
        if (reply.size == kMaxAdu) {
            reply.end = LineReply::End::NoFrame;
            return reply;
        }
    }
}

}  // namespace t6420::modbus
