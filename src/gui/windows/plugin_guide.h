#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "core/util/log.h"

class QWidget;

namespace quorvel::gui {

class Dialogs;

// Hands a URL to the browser; throws with a message when it cannot.
using UrlOpener = std::function<void(const std::string& url)>;

// Opens `guide_file` in the browser as a file:// URL, or tells the user it is missing. Whether the
// browser shows it is not checked; an opener that cannot start is only written to the run log.
void open_plugin_guide(QWidget* parent, Dialogs& dialogs, const std::filesystem::path& guide_file,
                       const UrlOpener& open_url, const LogCallback& log);

}  // namespace quorvel::gui
