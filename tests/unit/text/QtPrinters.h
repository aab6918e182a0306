#pragma once

#include <QString>

#include <ostream>

// Readable QString values in GoogleTest failure messages.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace kelto::test {

// One row of an input/output table (UTF-8 literals).
struct TextCase {
    const char* input;
    const char* expected;
};

inline void PrintTo(const TextCase& c, std::ostream* os) { *os << '"' << c.input << '"'; }

} // namespace kelto::test
