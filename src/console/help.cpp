#include "console/help.h"

#include <string>

#include "console/console.h"
#include "console/help_texts.h"
#include "console/standard_streams.h"

namespace zorafind {
namespace {

// The help as plain lines: each "\r\n" fragment becomes "\n".
std::string plain_help(const char* const* list) {
    std::string text;
    for (; *list; ++list) text += std::string(*list) == "\r\n" ? "\n" : *list;
    return text + "\n";
}

}  // namespace

void show_help(int extended) {
    const char* const* list = extended ? help_extended : help_short;
    if (!console_present()) {
        stdout_write(plain_help(list));
        return;
    }
    for (; *list; ++list) console_put_string(*list);
    console_put_string("\r\n");
    console_read_key();
}

}  // namespace zorafind
