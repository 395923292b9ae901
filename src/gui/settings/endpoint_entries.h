#pragma once

#include <QString>
#include <string>

#include "core/config/model_endpoint.h"

class QLineEdit;

namespace quorvel::gui {

// What the key, URL and model entries of an API window hold, each without white space at either end.
ModelEndpoint entered_endpoint(const QLineEdit& key, const QLineEdit& url, const QLineEdit& model);

// Said when the keyring did not take the key, and where the key went instead.
QString keyring_refusal_text(const std::string& problem);

}  // namespace quorvel::gui
