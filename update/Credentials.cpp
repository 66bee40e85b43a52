#include "update/Credentials.h"

void WipeText(std::string& text) noexcept {
    // The whole buffer, not only the current length: a text moved away leaves its characters
    // behind in the short-text buffer. Growing to the capacity never reallocates.
    text.resize(text.capacity());
    volatile char* p = text.data();
    for (std::size_t i = 0; i < text.size(); ++i)
        p[i] = '\0';
    text.clear();
}

TCredentials::TCredentials(TCredentials&& other) noexcept
    : UserName(std::move(other.UserName)), Password(std::move(other.Password)) {}

TCredentials& TCredentials::operator=(const TCredentials& other) {
    if (this != &other) {
        WipeText(UserName);
        WipeText(Password);
        UserName = other.UserName;
        Password = other.Password;
    }
    return *this;
}

TCredentials& TCredentials::operator=(TCredentials&& other) noexcept {
    if (this != &other) {
        WipeText(UserName);
        WipeText(Password);
        UserName = std::move(other.UserName);
        Password = std::move(other.Password);
    }
    return *this;
}

TCredentials::~TCredentials() {
    WipeText(UserName);
    WipeText(Password);
}
