#pragma once

#include <functional>
#include <utility>

namespace pellor {

// A seam where a test stands in for something a person would do (answer a message box, pick a file,
// end the program). The program runs its own behaviour while the hook is empty. Set and used on the
// UI thread only.
template <typename Signature> class TestHook
{
public:
    void set(std::function<Signature> hook) { m_hook = std::move(hook); }
    void clear() { m_hook = nullptr; }
    explicit operator bool() const { return static_cast<bool>(m_hook); }

    template <typename... Args> decltype(auto) operator()(Args&&... args) const
    {
        return m_hook(std::forward<Args>(args)...);
    }

private:
    std::function<Signature> m_hook;
};

} // namespace pellor
