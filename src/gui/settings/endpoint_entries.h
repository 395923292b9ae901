#pragma once

#include "core/config/model_endpoint.h"

class QLineEdit;

namespace quorvel::gui {

// What the key, URL and model entries of an API window hold, each without white space at either end.
ModelEndpoint entered_endpoint(const QLineEdit& key, const QLineEdit& url, const QLineEdit& model);

}  // namespace quorvel::gui
