#pragma once
// One terminal for several lines. Each line draws through a stream of its own, whose text goes
// out whole, under the line's heading, when the stream is flushed (DisplayOutput flushes once a
// drawing): two lines that draw at once never mix their rows.

#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>

namespace t6420::sim {

class SharedConsole {
  public:
    explicit SharedConsole(std::ostream& out) : m_out(out) {}
    SharedConsole(const SharedConsole&) = delete;
    SharedConsole& operator=(const SharedConsole&) = delete;

    // A stream whose every flush writes what came since the one before as one section: the
    // heading's line (none when it is empty), then the text. It must not outlive the console.
    std::unique_ptr<std::ostream> Section(std::string heading);
    // Text of the program's own, between two sections; it is flushed. False when the console
    // could not be written.
    bool Write(std::string_view text);

  private:
    class SectionBuffer;
    class SectionStream;

    std::ostream& m_out;
    std::mutex m_mutex;
};

}  // namespace t6420::sim
