#include "ui/VersionInfo.h"

#include "platform/ElfSection.h"
#include "platform/MessageBox.h"

namespace {

constexpr const char* kSection = ".mailnook_version";
constexpr const char* kStringTable = "\\StringFileInfo\\080904B0\\";

}  // namespace

// Opening /proc/self/exe reaches the running file itself, whatever the length of its path and
// even when it has been renamed since the start.
CVersionInfo::CVersionInfo() : CVersionInfo("/proc/self/exe") {}

CVersionInfo::CVersionInfo(std::string modulePath) : m_strModulePath(std::move(modulePath))
{
    Load();
}

CVersionInfo::~CVersionInfo() = default;

void CVersionInfo::Load()
{
    m_pData.reset();
    auto bytes = platform::ReadElfSection(m_strModulePath, kSection);
    auto record = bytes ? platform::VersionRecord::Parse(*std::move(bytes))
                        : platform::Result<platform::VersionRecord>(bytes.Error());
    if (!record) {
        platform::MessageBox("No version information");
        return;
    }
    m_pData = std::make_unique<platform::VersionRecord>(std::move(*record));
}

const char* CVersionInfo::Query(const char* key) const
{
    if (!m_pData || key == nullptr)
        return "";
    const auto value = m_pData->FindText(std::string(kStringTable) + key);
    // The record keeps a NUL after every text, so the view's data is a C string.
    return value ? value->data() : "";
}
