/*
 * Compares evaluate_arithmetic with a real Python interpreter and, where its behaviour is its own,
 * with fixed texts. For the comparison, a whole list of expressions goes to one oracle run, and
 * each answer is set beside the local one as a small JSON array holding either "ok" and the
 * printed value or the name of an error kind. Fixed texts cover rejection messages, the size limit
 * on integers, white space and very long chains. The tests share no state, and the random one has
 * a fixed seed, so a failing expression comes back on the next run.
 */
#include "core/plugins/builtin/arithmetic.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/python_oracle.h"

namespace quorvel {
namespace {

using testing::run_python_oracle;

// Python evaluates each expression; a complex result counts as a failure, because arithmetic here
// has no complex numbers.
constexpr const char* kEvalOracle = R"(
import json, sys

def outcome(expression):
    try:
        value = eval(expression, {"__builtins__": {}})
        if isinstance(value, complex):
            return ["ArithmeticError"]
        return ["ok", repr(value)]
    except ZeroDivisionError:
        return ["DivisionByZeroError"]
    except Exception:
        return ["ArithmeticError"]

print(json.dumps([outcome(e) for e in json.load(sys.stdin)]))
)";

// Gives the local result the same shape as the oracle's outcome(): two strings for a value, a
// single name for an error. Handlers are tried in order, so the division case stands before the
// general one to keep its own name. Other exception types pass through and fail the test.
Json outcome(const std::string& expression) {
  try {
    return {"ok", evaluate_arithmetic(expression)};
  } catch (const DivisionByZeroError&) {
    return {"DivisionByZeroError"};
  } catch (const ArithmeticError&) {
    return {"ArithmeticError"};
  }
}

// Runs Python once for the whole list, so results are matched to expressions by index alone. The
// size check must come before the loop, since a short answer would otherwise be read past its end.
void expect_same_as_python(const std::vector<std::string>& expressions) {
  const Json expected = run_python_oracle(kEvalOracle, expressions);
  ASSERT_EQ(expected.size(), expressions.size());
  for (std::size_t i = 0; i < expressions.size(); ++i) {
    // Some expressions are thousands of digits long, so the trace shows only their first 120
    // characters.
    SCOPED_TRACE(expressions[i].substr(0, 120));
    // Values are compared as printed text, which keeps 1 apart from 1.0 and -0.0 apart from 0.0; a
    // numeric comparison would treat those as equal.
    EXPECT_EQ(outcome(expressions[i]), expected[i]);
  }
}

// Many cases sit right at an edge. "-2**2" is -4 because the power binds tighter than the sign,
// and "-7//2" is -4 because division rounds down. 10**4299 has 4300 digits and still prints, while
// 10**4300 has one more, which Python refuses to turn into text, so the expected outcome there is
// an error.
TEST(ArithmeticTest, MatchesPython) {
  // The conversion cases straddle rounding ties. 2**53+1 lies halfway between two doubles and goes
  // to the even one, 9007199254740992.0. 2**1024-2**970 lies halfway between the largest double
  // and 2**1024, so it overflows, while one less rounds down to the largest double.
  expect_same_as_python(
      {// Precedence, associativity and unary signs.
       "-2**2", "2**3**2", "2**-1", "2**-2**-1", "-3**-2", "2**3**2**0", "---3", "-+-3", "+-+-3", "- - 4",
       "1 + 2", " 1 + 2 ", "2*3+4*5-6/7", "(1+2)*(3+4)**2//5%7", "((((1))))", "-(2)**2", "(-2)**2", "2*-3",
       "2**+3", "8/2/2", "2**2**-1",
       // Literals.
       ".5", "5.", "1e3", "1E3", "1.e3", "2.5e-3", "1e+2", "1e16", "1.5e-05", "0.1", "00", "0.0", "00.5",
       "0e0", "007", "1e", "1e+", "2x", "1.5.5", "1e-400", "1e400", "1.7976931348623159e308", "2e-324",
       "3e-324", "4.9e-324", "123456789012345678901234567890", std::string(4300, '9'), std::string(4301, '1'),
       // Ints and floats by Python's rules.
       "-7 % 3", "7 % -3", "-7 % -3", "7//-2", "-7//2", "10/3", "10/2", "0.1+0.2", "1/3*3", "7.0//2",
       "-7.0//2", "7//2.0", "-1//3.0", "7.5 % -2", "-7.5 // 2", "0.0 % -5", "-0.0 % 5", "-0.0 // 5",
       "0 * -1.0", "-0.0", "-0", "0/-5", "5 // -1e309", "-5 % 1e309", "1e309 % 5", "1e309 // 5",
       // Infinities and nan.
       "1e308*10", "-1e308*10", "1e308*10-1e308*10", "-(1e308*10-1e308*10)", "1e300*1e300",
       // Powers.
       "2**0.5", "4**0.5", "(-8)**(1/3)", "(-2)**0.5", "(-8)**(-1/3)", "(-2)**2.0", "(-2.0)**3", "(-2)**-1",
       "(-2)**-1075", "2**-1074", "2**-1075", "10**-2", "0**0", "0.0**0", "0**0.0", "(-0.0)**3", "(-0.0)**2",
       "1**(10**100)", "0**(10**100)", "(-1)**(10**30+1)", "(-1)**(10**30)", "1e308**2", "2.0**1024",
       "(1e309)**-1", "(-1e309)**3", "(-1e309)**-3", "(-1e309)**2", "0.5**1e309", "2**(1e309-1e309)",
       "(1e309-1e309)**0", "1**(1e309-1e309)",
       // Division by zero in every form.
       "1/0", "5//0", "5%0", "1.0/0", "5.0//0.0", "5%0.0", "0**-1", "0.0**-1", "(-0.0)**-1", "0**-1.5",
       // Big ints, their conversion to float and true division of ints.
       "2**64", "3**100", "-(2**63)", "-2**63", "2**64-1", "(10**30+7)//(10**15+3)", "(-10**30)%7",
       "-(10**30)//7", "10**30%-7", "2**200 // 3**50", "(2**128-1) // (2**64+1)", "(2**128-1) % (2**64+1)",
       "170141183460469231750134047781003722752 // 39614081257132168801066942463",
       "170141183460469231750134047781003722752 % 39614081257132168801066942463",
       "170141183420855150474555134919112130560 // 39614081257132168796771975169",
       "170141183420855150474555134919112130560 % 39614081257132168796771975169", "10**400+1.0",
       "(10**400)**-1", "10**400/10**399", "10**400/3", "1/10**400", "2**1023*2.0", "2**1024*1.0",
       "(2**1024-1)*1.0", "(2**1024-2**970)*1.0", "(2**1024-2**970-1)*1.0", "(2**53+1)*1.0", "(2**54+3)*1.0",
       "-(2**64+2**11+1)*1.0", "9007199254740993/1", "9007199254740995/1", "(2**64+1)/1", "2**1024/2",
       "2**1025/2", "(2**1024-1)/1", "(2**1024-2**970)/1", "(2**1024-2**970-1)/1", "1/3**680", "7/3**660",
       "12345/10**310", "2**1074/3**700", "-1/3**600", "10**4299", "-(10**4299)", "10**4300", "2**14000",
       // Nesting up to Python's limit and one past it.
       std::string(200, '(') + "1" + std::string(200, ')'),
       std::string(201, '(') + "1" + std::string(201, ')')});
}

// Yields 1 to 60 digits, with a minus sign about one time in three. The first digit is 1 to 9,
// because Python rejects leading zeros; the number is therefore never zero, and no generated
// division fails.
std::string random_integer(std::mt19937_64& random) {
  const std::size_t digits = 1 + random() % 60;
  std::string text(1, static_cast<char>('1' + random() % 9));
  for (std::size_t i = 1; i < digits; ++i) text.push_back(static_cast<char>('0' + random() % 10));
  return (random() % 3 == 0 ? "-" : "") + text;
}

TEST(ArithmeticTest, RandomBigIntegerArithmeticMatchesPython) {
  std::mt19937_64 random(7);
  const std::vector<std::string> operators = {"+", "-", "*", "/", "//", "%"};
  std::vector<std::string> expressions;
  for (int i = 0; i < 600; ++i) {
    // The operands stand in parentheses so that a minus sign belongs to its number whatever
    // operator is drawn.
    expressions.push_back("(" + random_integer(random) + ")" + operators[random() % operators.size()] + "(" +
                          random_integer(random) + ")");
  }
  for (int i = 0; i < 40; ++i) {
    // Here the parentheses change the value: (-5)**2 is 25 but -5**2 is -25. Exponents run from 0
    // to 39, so a result has at most 60 * 39 = 2340 digits, below both the printing limit and the
    // 65536-bit limit.
    expressions.push_back("(" + random_integer(random) + ")**" + std::to_string(random() % 40));
  }
  expect_same_as_python(expressions);
}

// An input and the complete error text it must produce.
struct Rejection {
  std::string expression;
  std::string message;
};

TEST(ArithmeticTest, RejectsEverythingButArithmetic) {
  // The NUL case passes an explicit length, since a plain literal would end before that byte. The
  // last two cases show that the depth limit answers first: 100000 open parentheses are reported
  // as too deep, not as unclosed.
  const Rejection cases[] = {
      {"x", "name 'x' is not allowed"},
      {"__import__('os').system('true')", "name '__import__' is not allowed"},
      {"abs(-1)", "name 'abs' is not allowed"},
      {"1 < 2", "unsupported operator '<'"},
      {"2 ^ 3", "unsupported operator '^'"},
      {"1 == 1", "unsupported operator '=='"},
      {"~1", "unsupported operator '~'"},
      {"", "invalid syntax: empty expression"},
      {"   ", "invalid syntax: empty expression"},
      {"1 +", "invalid syntax: incomplete expression"},
      {"(1", "'(' was never closed"},
      {"1)", "unmatched ')'"},
      {"()", "invalid syntax: unexpected ')'"},
      {"2 3", "invalid syntax: unexpected '3'"},
      {"2(3)", "invalid syntax: unexpected '('"},
      {"1 * * 2", "invalid syntax: unexpected '*'"},
      {"[1]", "invalid syntax: unexpected '['"},
      {"1,2", "invalid syntax: unexpected ','"},
      {"'1'", "invalid syntax: unexpected '''"},
      {"3×4", "invalid character '×' (U+00D7)"},
      {std::string("1\0", 2), "invalid character '\\x00' (U+0000)"},
      {"1_000", "invalid decimal literal"},
      {"0x10", "invalid decimal literal"},
      {"1j", "invalid decimal literal"},
      {"007", "leading zeros in decimal integer literals are not permitted"},
      {std::string(201, '(') + "1" + std::string(201, ')'), "too many nested parentheses"},
      {std::string(100000, '('), "too many nested parentheses"},
  };
  for (const Rejection& rejection : cases) {
    SCOPED_TRACE(rejection.expression.substr(0, 40));
    try {
      evaluate_arithmetic(rejection.expression);
      // Reached only if the call returned, which means the expression was taken as valid.
      ADD_FAILURE() << "accepted";
    } catch (const ArithmeticError& error) {
      EXPECT_EQ(error.what(), rejection.message);
    }
  }
}

// The whole text has to be checked before any operation runs, so an unknown name at the end stops
// the work in front of it.
TEST(ArithmeticTest, MalformedExpressionComputesNothing) {
  // The division by zero and the huge power come first but are never evaluated.
  EXPECT_THROW(evaluate_arithmetic("1/0 + x"), ArithmeticError);
  EXPECT_THROW(evaluate_arithmetic("9**9**9 + y"), ArithmeticError);
}

TEST(ArithmeticTest, RefusesIntegersBeyondTheLimitBeforeComputingThem) {
  const std::string refusal = "integer result too large: more than 65536 bits";
  // The limit counts the bits of the magnitude. 2**65535 has exactly 65536 bits and passes, while
  // 2**65536 has 65537 and is refused. Sums and products count too: 2**65535 + 2**65535 is
  // 2**65536, and the negative case has the same magnitude. 9**9**9 is 9**387420489, over a
  // billion bits, so the refusal has to come from an estimate.
  for (const std::string expression :
       {"9**9**9", "2**100000000", "2**(2**64)", "(-3)**(10**20)", "(10**4000)**(10**4000)", "2**65536",
        "2**40000 * 2**40000", "2**65535 + 2**65535", "-(2**65535) - 2**65535"}) {
    SCOPED_TRACE(expression);
    try {
      evaluate_arithmetic(expression);
      ADD_FAILURE() << "accepted";
    } catch (const ArithmeticError& error) {
      EXPECT_EQ(error.what(), refusal);
    }
  }
  // Values beyond Python's 4300 printed digits still work as intermediates.
  EXPECT_EQ(evaluate_arithmetic("2**65535 % 1000"), "368");
  // Both operands have about 18,000 digits, yet the quotient is 2**10 = 1024; the printing limit
  // applies to the final result alone.
  EXPECT_EQ(evaluate_arithmetic("2**60000 // 2**59990"), "1024");
}

// The result is 1 + 2*3 = 7, so precedence holds across the white space as well.
TEST(ArithmeticTest, IgnoresWhitespaceOfAnyKindBetweenTokens) {
  // Python would reject the line breaks outside parentheses; a calculator has no statements to end.
  EXPECT_EQ(evaluate_arithmetic("\t1\n+\r2\f*\v3 "), "7");
}

TEST(ArithmeticTest, LongChainsNeedNoDeepRecursion) {
  // An even number of signs cancels out and an odd number leaves -1. The limit of 200 nested
  // parentheses does not apply to signs.
  EXPECT_EQ(evaluate_arithmetic(std::string(100000, '-') + "1"), "1");
  EXPECT_EQ(evaluate_arithmetic(std::string(99999, '-') + "1"), "-1");
  std::string sum = "1";
  std::string tower = "1";
  for (int i = 0; i < 50000; ++i) {
    sum += "+1";
    // Powers group to the right, so this tower is 50000 levels deep, and recursion per level could
    // exhaust the stack.
    tower += "**-1";
  }
  EXPECT_EQ(evaluate_arithmetic(sum), "50001");
  // The innermost 1**-1 is the float 1.0, because a negative exponent leaves the integers. Each
  // level above computes 1**-1.0, which is 1.0 again.
  EXPECT_EQ(evaluate_arithmetic(tower), "1.0");
}

}  // namespace
}  // namespace quorvel
