/*
 * Copies four strings of a version record into members when the box is constructed; DoDataExchange
 * then ties them to the dialog's controls.
 */
#include "ui/AboutDialog.h"

#include "res/ResourceIds.h"
#include "shell/DataExchange.h"
#include "ui/VersionInfo.h"

CAboutDialog::CAboutDialog(const std::string& modulePath) : DialogWindow(IDD_ABOUT)
{
    // Local to the constructor, so the members must hold everything the exchange needs later.
    const CVersionInfo info(modulePath);
    m_strDescription = info.Query("FileDescription");
    m_strVersion = info.Query("FileVersion");
    m_strCopyright = info.Query("LegalCopyright");
    m_strComments = info.Query("Comments");
}

void CAboutDialog::DoDataExchange(shell::DataExchange& dx)
{
    shell::DDX_Text(dx, IDC_DESCRIPTION, m_strDescription);
    shell::DDX_Text(dx, IDC_VERSION, m_strVersion);
    shell::DDX_Text(dx, IDC_COPYRIGHT, m_strCopyright);
    shell::DDX_Text(dx, IDC_COMMENTS, m_strComments);
}
