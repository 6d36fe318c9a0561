/*
 * Holds the two help texts as lists of string fragments, with the program's version and release
 * date left as null slots until set_help_version fills them. A null entry also ends a list, so
 * code that walks a list before set_help_version has run stops at index 3, after the program's
 * name. print_help and show_help check that slot with an assert before they walk either list.
 */
#include "console/help_texts.h"

#include <initializer_list>

namespace zorafind {

const char* const version_text = ZORAFIND_VERSION_TEXT;
const char* const date_text = ZORAFIND_DATE_TEXT;

// The last line carries no "\r\n": plain_help adds the final newline itself, and in the popup the
// cursor then stays on that line.
const char* help_short[] = {
    " ", "Zorafind", " ", nullptr, " (", nullptr, ")", "\r\n",
    " ", "Zorafind", " searchs for a string in file(s).", "\r\n",
    " Usage: ", "Zorafind", " [/option(s)] string file", "\r\n",
    " Options:", "\r\n",
    "  /m Match for case.", "\r\n",
    "  /c Show only a count of matching lines.", "\r\n",
    "  /n Include the character offset of the string.", "\r\n",
    "  /s Return only success (0) or failure (1).", "\r\n",
    "  /h Hide i.e. Do not show file names.", "\r\n",
    "  /l List files containing the string. No text displayed.", "\r\n",
    "  /b BIOS video if video problems. (Default: DirectVideo)", "\r\n",
    "  /? Extended usage information.", "\r\n",
    "  Note: Strings including spaces must be enclosed within \"s.",
    nullptr,
};

const char* help_extended[] = {
    " ", "Zorafind", " ", nullptr, " (", nullptr, ")", "\r\n",
    "Examples:", "\r\n",
    " '", "Zorafind", " money *.c' searches all files in current directory with names", "\r\n",
    "  ending with '.c' for the word 'money' the case of letters being ignored.", "\r\n",
    " '", "Zorafind", " /m Money *.c' will look for an exact case match of all letters.", "\r\n",
    " '", "Zorafind", " \"Uses large integers.\" *.c' will look for the string inclosed", "\r\n",
    "  in the double quotes ignoring the case of the letters.", "\r\n",
    "Zorafind", " offers an alternative to other grep programs:", "\r\n",
    "  1. Simple searches for strings are not complicated.", "\r\n",
    "  2. Output will pause when the screen is full without using 'more'.", "\r\n",
    "  3. The search uses the Boyer-Moore algorithm for fast performance.", "\r\n",
    "  4. Multiple files can be searched.", "\r\n",
    "  5. Binary files (.com,.exe,.sys,etc) can be searched without problem.", "\r\n",
    "  6. The number of lines available on the screen are known by ", "Zorafind", "\r\n",
    "Zorafind", " limitations:", "\r\n",
    "  1. Line numbers - the method used cannot track line numbers.", "\r\n",
    "  2. Search string may not include '/' as the first character.", "\r\n",
    "  3. The '-' char may not be used for options. i.e. '-m' is invalid.",
    nullptr,
};

// The indexes 3 and 5 are shared by both lists, so a fragment put in or taken out before ")" has
// to move them in both. Only pointers are stored, so a second run changes nothing.
void set_help_version() {
    for (const char** list : {help_short, help_extended}) {
        list[3] = version_text;
        list[5] = date_text;
    }
}

}  // namespace zorafind
