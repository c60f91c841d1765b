// The general error: the base of every failure the system raises, carrying one message text.
#pragma once

#include <exception>
#include <string>
#include <utility>

class Exception : public std::exception {
public:
    explicit Exception(std::string message) : Message(std::move(message)) {}
    ~Exception() override = default;

    const char* what() const noexcept override { return Message.c_str(); }

    // The type's name as the error dialog and the error chain show it ("Exception",
    // "EError", "EDatabaseError", ...). Every descendant overrides it.
    virtual std::string ClassName() const { return "Exception"; }

    std::string Message;
};

// The silent abort: a failure that stops an operation and is shown to nobody.
class EAbort : public Exception {
public:
    explicit EAbort(std::string message = "Operation aborted") : Exception(std::move(message)) {}
    std::string ClassName() const override { return "EAbort"; }
};
