#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace quorvel {

// Division, floor division or modulo by zero, or zero raised to a negative power.
class DivisionByZeroError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Any other failure: syntax, names or calls, unsupported operators, overflow.
class ArithmeticError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Evaluates a plain arithmetic expression with Python's number rules and returns the result as
// Python prints it ("3", "5.0", "3.3333333333333335", "1e+16", "inf"). Only arithmetic is evaluated:
// the whole expression is parsed before any of it is computed. Ints are exact up to 65536 bits and
// print up to 4300 digits, as in Python 3.11; beyond that the result is refused.
std::string evaluate_arithmetic(std::string_view expression);

}  // namespace quorvel
