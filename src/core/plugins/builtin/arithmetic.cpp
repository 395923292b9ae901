#include "plugins/builtin/arithmetic.h"

namespace quorvel {

std::string evaluate_arithmetic(std::string_view /*expression*/) { throw ArithmeticError("not implemented yet"); }

}  // namespace quorvel
