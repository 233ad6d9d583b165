#pragma once
// The platform's exception classes. Every failure that the application's
// exception dialog shows is an Exception or derived from it.
#include <exception>
#include <string>

class TComponent;

class Exception : public std::exception {
public:
    explicit Exception(std::string message) : Message(std::move(message)) {}
    const char* what() const noexcept override { return Message.c_str(); }
    std::string Message;
};

class EDatabaseError : public Exception {
public:
    using Exception::Exception;
};

class EVariantError : public Exception {
public:
    using Exception::Exception;
};

class EConvertError : public Exception {
public:
    using Exception::Exception;
};

// Raises EDatabaseError; a named component prefixes the text with "Name: ".
[[noreturn]] void DatabaseError(const std::string& message, const TComponent* component = nullptr);

// printf-style formatting for the platform's message templates.
std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
