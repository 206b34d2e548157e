// libFuzzer target for the simulator's RFC 2217 server side without its sockets: any bytes from a
// client, whole or cut in two, give the same line data, answers and purge; the line never gets
// more bytes than came, and answers never outgrow what came (a client cannot make it send a flood).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "sim/device_server.h"

using namespace t6420::sim;

namespace {

struct Out {
    std::vector<std::uint8_t> toLine;
    std::vector<std::uint8_t> toClient;
    bool purge = false;
    DeviceServerLog log;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const SimLineFormat line{9600, 8, 3, 1};
    Out whole;
    ComPortServer one(line, &whole.log);
    one.FromClient({data, size}, &whole.toLine, &whole.toClient, &whole.purge);

    const std::size_t cut = size == 0 ? 0 : data[0] % size;
    Out split;
    ComPortServer two(line, &split.log);
    two.FromClient({data, cut}, &split.toLine, &split.toClient, &split.purge);
    two.FromClient({data + cut, size - cut}, &split.toLine, &split.toClient, &split.purge);

    if (whole.toLine != split.toLine || whole.toClient != split.toClient ||
        whole.purge != split.purge || whole.log.refusedSettings != split.log.refusedSettings) {
        std::abort();
    }
    // Every answer is as long as the command it answers (a value byte 0xFF is doubled in both):
    // the answers never outgrow what came.
    if (whole.toLine.size() > size || whole.toClient.size() > size) {
        std::abort();
    }
    return 0;
}
