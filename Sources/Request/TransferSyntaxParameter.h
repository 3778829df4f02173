// The transferSyntax parameter of a DICOM answer: a comma list of transfer
// syntax UIDs or `*`, checked for form only. Which one the answer takes
// depends on the stored object (Dataset/TransferSyntaxChoice.h).
#pragma once

#include <string>
#include <vector>

// The items in order, blanks next to a comma dropped. False when an item is
// neither `*` nor a UID of at most 64 characters: digits in components
// separated by single dots, no component with a leading zero.
bool ReadTransferSyntaxes(std::vector<std::string>& items, const std::string& value);
