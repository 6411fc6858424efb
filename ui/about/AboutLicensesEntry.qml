import QtQuick
import QtQuick.Layouts
import Zarnik

// The centred "Third-party licenses" entry; it opens the licences page without its error line.
Item {
    id: entry
    objectName: "AboutLicensesEntry"
    required property MainWindow win
    Layout.minimumHeight: 22
    Layout.maximumHeight: 22
    Layout.preferredHeight: 22
    Layout.minimumWidth: button.implicitWidth
    implicitHeight: 22
    implicitWidth: button.implicitWidth

    HighlightBox {
        id: button
        objectName: "licensesButton"
        text: WindowTexts.t("third_party_licenses")
        height: 22
        x: Math.max(0, (entry.width - width) / 2)
        Accessible.role: Accessible.Button
        Accessible.name: text
        Accessible.onPressAction: activated()
        onClicked: activated()
        function activated() {
            entry.win.licenseFileUnavailable = false
            entry.win.aboutMode = 2
        }
    }
}
