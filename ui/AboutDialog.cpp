#include "ui/AboutDialog.h"

#include "platform/qt/DataExchange.h"
#include "res/ResourceIds.h"
#include "ui/VersionInfo.h"

CAboutDialog::CAboutDialog(const std::string& modulePath) : DialogWindow(IDD_ABOUT)
{
    const CVersionInfo info(modulePath);
    m_strDescription = info.Query("FileDescription");
    m_strVersion = info.Query("FileVersion");
    m_strCopyright = info.Query("LegalCopyright");
    m_strComments = info.Query("Comments");
}

void CAboutDialog::DoDataExchange(platform::DataExchange& dx)
{
    platform::DDX_Text(dx, IDC_DESCRIPTION, m_strDescription);
    platform::DDX_Text(dx, IDC_VERSION, m_strVersion);
    platform::DDX_Text(dx, IDC_COPYRIGHT, m_strCopyright);
    platform::DDX_Text(dx, IDC_COMMENTS, m_strComments);
}
