/*
 * Gives each drawing line a stream whose buffer collects its text and, on each flush, hands that
 * text with its heading to Write. Write holds one mutex around the shared output, so whole
 * sections and the program's own text never interleave.
 */
#include "sim/shared_console.h"

#include <sstream>

namespace t6420::sim {

class SharedConsole::SectionBuffer final : public std::stringbuf {
  public:
    SectionBuffer(SharedConsole& console, std::string heading)
        : m_console(console), m_heading(std::move(heading)) {}

  protected:
    // This runs on each flush. It takes the text and empties the buffer before writing, so a
    // failed write is not repeated on the next flush. Returning -1 makes the ostream's flush set
    // badbit.
    int sync() override {
        std::string text = str();
        if (text.empty()) {
            return 0;
        }
        str({});
        if (!m_heading.empty()) {
            text.insert(0, m_heading + "\n");
        }
        return m_console.Write(text) ? 0 : -1;
    }

  private:
    SharedConsole& m_console;
    std::string m_heading;
};

class SharedConsole::SectionStream final : public std::ostream {
  public:
    SectionStream(SharedConsole& console, std::string heading)
        : std::ostream(nullptr), m_buffer(console, std::move(heading)) {
        // The buffer member is built only after the ostream base, so it is attached here rather
        // than in the base's constructor.
        rdbuf(&m_buffer);
    }

  private:
    SectionBuffer m_buffer;
};

std::unique_ptr<std::ostream> SharedConsole::Section(std::string heading) {
    return std::make_unique<SectionStream>(*this, std::move(heading));
}

bool SharedConsole::Write(std::string_view text) {
    std::lock_guard lock(m_mutex);
    m_out << text << std::flush;
    return m_out.good();
}

}  // namespace t6420::sim
