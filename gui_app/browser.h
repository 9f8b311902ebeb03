#pragma once

// Opening a page in the user's default web browser.

#include <string>
#include <vector>

namespace tarven::gui {

// Opens the URL in the default browser; false when no browser could be
// started. On Linux BROWSER, when set, lists commands separated by ':' (a
// "%s" in a command stands for the URL, otherwise the URL is appended), then
// xdg-open and x-www-browser are tried; on macOS the system command `open`.
bool open_in_browser(const std::string& url);

// The argument lists open_in_browser tries, in order, for this BROWSER value.
std::vector<std::vector<std::string>> browser_commands(
    const std::string& browser_variable, const std::string& url);

}  // namespace tarven::gui
