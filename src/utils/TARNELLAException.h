// The library's own exception classes. They hold no data beyond the std::runtime_error message;
// each concrete class names its category for the top-level error report.
#ifndef TARNELLA_UTILS_TARNELLAEXCEPTION_H
#define TARNELLA_UTILS_TARNELLAEXCEPTION_H

#include <stdexcept>

namespace tarnella::exception {

class TARNELLAException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
  ~TARNELLAException() override = default;
  virtual const char* ErrorCategory() const = 0;
};

class CommandLineError : public TARNELLAException {
 public:
  using TARNELLAException::TARNELLAException;
  const char* ErrorCategory() const override { return "Command line argument"; }
};

class InputDataError : public TARNELLAException {
 public:
  using TARNELLAException::TARNELLAException;
  const char* ErrorCategory() const override { return "Specified input data"; }
};

class InputAndOrParameterDataError : public TARNELLAException {
 public:
  using TARNELLAException::TARNELLAException;
  const char* ErrorCategory() const override { return "Input data and/or parameters applied thereon"; }
};

}  // namespace tarnella::exception

#endif  // TARNELLA_UTILS_TARNELLAEXCEPTION_H
