#pragma once

// Windows takes and gives names in UTF-16; the programs hold them in UTF-8.

#ifdef _WIN32
#include <windows.h>

#include <string>
#include <string_view>

namespace marlet {

// Empty where `text` is not UTF-8.
inline std::wstring to_utf16(std::string_view text) {
    if (text.empty()) return {};
    const int size = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                           static_cast<int>(text.size()), nullptr, 0);
    if (size <= 0) return {};
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    if (::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                              static_cast<int>(text.size()), out.data(), size) != size) {
        return {};
    }
    return out;
}

// Text for a console: what is not UTF-8 becomes U+FFFD, as the system converts it.
inline std::wstring console_text(std::string_view text) {
    if (text.empty()) return {};
    const int size =
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (size <= 0) return {};
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
    return out;
}

// A half of a surrogate pair alone becomes U+FFFD, as the system converts it.
inline std::string to_utf8(const wchar_t* text) {
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1) return {};
    std::string out(static_cast<std::size_t>(size), '\0');
    if (::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr) != size) {
        return {};
    }
    out.pop_back();
    return out;
}

}  // namespace marlet

#endif
