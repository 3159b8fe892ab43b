// A main window for tests: keeps every conversation event notice it is sent, in order, and
// every stored message's notice.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/Types.h"
#include "platform/Window.h"

namespace testsupport {

struct Notice {
    UINT message;
    int port;
    std::string text;

    bool operator==(const Notice&) const = default;
};

// A stored message's notice, copied.
struct Stored {
    std::vector<std::string> recipients;
    std::string from;
    std::string subject;

    bool operator==(const Stored&) const = default;
};

// Names the notice kind and escapes CR, LF and zero bytes, so that a failing comparison is legible.
std::ostream& operator<<(std::ostream& out, const Notice& notice);

class RecordingWindow : public platform::Window {
public:
    const std::vector<Notice>& Notices() const { return m_notices; }
    const std::vector<Stored>& StoredMessages() const { return m_stored; }
    void Clear() { m_notices.clear(); m_stored.clear(); }

    // The notices of one kind, in order.
    std::vector<Notice> Of(UINT message) const;
    bool Has(const Notice& notice) const;

    // Notices that carried a null text pointer (the empty text must arrive as "").
    int NullTexts() const { return m_nullTexts; }

    // Called with each notice once it is recorded, as the log window would act on it.
    void SetOnNotice(std::function<void(const Notice&)> onNotice) { m_onNotice = std::move(onNotice); }

protected:
    bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

private:
    std::vector<Notice> m_notices;
    std::vector<Stored> m_stored;
    int m_nullTexts = 0;
    std::function<void(const Notice&)> m_onNotice;
};

}  // namespace testsupport
