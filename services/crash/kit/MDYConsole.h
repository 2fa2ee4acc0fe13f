#pragma once
// The crash kit's console lines ("[Mayday…] …"): failures and misuse always, the rest only while the
// kit host's debug switch is on.
//
// Thread: any.

#include <string_view>

void MDYConsoleLog(std::string_view line);
void MDYConsoleDebugLog(std::string_view line);
bool MDYDebugEnabled();
