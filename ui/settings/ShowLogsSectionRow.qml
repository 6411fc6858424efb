import QtQuick
import Zarnik

// "Show Logs section" (only with windowsPlatform): shows showLogsSection, raises its toggle.
SettingsRow {
    id: row

    required property MainWindow win
    title: WindowTexts.t("show_logs_section")
    icon: "clock"
    checked: win.showLogsSection
    onToggled: win.showLogsSectionToggled()
}
