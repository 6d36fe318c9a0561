#pragma once
// The small files and the texts they produce that the driver tests and the
// end-to-end tests of the command line share: a.txt and c.txt hold money in
// several cases, b.txt does not.

#include <string>

namespace zorafind::samples {

const std::string A_TXT = "one money\ntwo\nMONEY money\nlast Money";  // no final newline
const std::string B_TXT = "nothing here\n";
const std::string A_HEADER = "\na.txt ->---------\n";
const std::string A_LINES = "one money\nMONEY money\nlast Money\n";
const std::string C_HEADER = "\nc.txt ->---------\n";
const std::string C_LINES = "Money again\n";
const std::string FOUND = "target string was found";
const std::string NOT_FOUND = "target string was not found.";

}  // namespace zorafind::samples
