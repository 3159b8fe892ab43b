// How the platform layer reports a failure, the one way every function of it does: the reason in
// words, ready for a log line or a message box, and the kind of failure for the few callers that
// act on the difference (a name that is taken, a file that is not there).
//
// A function returns Result<T>: the value it gives back or the Failure; one that gives nothing
// else back returns Result<void>, empty when it worked. Either way `if (!result)` means it
// failed, and a result left unlooked-at does not compile quietly ([[nodiscard]]).
#pragma once

#include <cassert>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace platform {

struct Failure {
    enum class Kind {
        Other,
        Exists,          // the name asked for is taken
        Missing,         // nothing bears the name, or a directory on its way is not there
        NotCopied,       // a move to another file system could not copy: the file stays where it was
        NothingWaiting,  // no connection to accept, or it was gone before it was taken
    };

    std::string reason;
    Kind kind = Kind::Other;

    // The failure of a system call that set `error` (an errno value): its text, and the kind
    // that value stands for.
    static Failure FromErrno(int error);
    // The same with the current errno.
    static Failure FromErrno();

    bool Is(Kind other) const { return kind == other; }
};

template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : m_state(std::in_place_index<0>, std::move(value)) {}
    Result(Failure failure) : m_state(std::in_place_index<1>, std::move(failure)) {}

    bool HasValue() const { return m_state.index() == 0; }
    explicit operator bool() const { return HasValue(); }

    T& operator*() &
    {
        assert(HasValue());
        return *std::get_if<0>(&m_state);
    }
    const T& operator*() const&
    {
        assert(HasValue());
        return *std::get_if<0>(&m_state);
    }
    T&& operator*() &&
    {
        assert(HasValue());
        return std::move(*std::get_if<0>(&m_state));
    }
    T* operator->() { return &**this; }
    const T* operator->() const { return &**this; }

    const Failure& Error() const
    {
        assert(!HasValue());
        return *std::get_if<1>(&m_state);
    }
    bool FailedAs(Failure::Kind kind) const { return !HasValue() && Error().Is(kind); }

private:
    std::variant<T, Failure> m_state;
};

// Done, or why not. `return {};` says it worked.
template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Failure failure) : m_failure(std::move(failure)) {}

    bool HasValue() const { return !m_failure.has_value(); }
    explicit operator bool() const { return HasValue(); }

    const Failure& Error() const
    {
        assert(!HasValue());
        return *m_failure;
    }
    bool FailedAs(Failure::Kind kind) const { return !HasValue() && Error().Is(kind); }

private:
    std::optional<Failure> m_failure;
};

}  // namespace platform
