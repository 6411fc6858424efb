import QtQuick
import Zarnik

// What stands in the location list while it has no row.
Text {
    id: empty

    required property MainWindow win

    readonly property bool modeHasLocations: win.locationsLoading
    readonly property bool loading: win.accountLoading
    readonly property string errorText: win.loadErrorText

    text: modeHasLocations ? WindowTexts.t("no_matching_locations")
          : loading ? WindowTexts.t("loading_locations")
          : errorText !== "" ? errorText
          : WindowTexts.t("locations_will_appear_when_you_link")
    textFormat: Text.PlainText
    wrapMode: Text.WordWrap
    horizontalAlignment: Text.AlignLeft
    verticalAlignment: Text.AlignTop
    color: (!modeHasLocations && errorText !== "")
           ? ThemePalette.danger
           : ThemePalette.muted
    Accessible.role: Accessible.StaticText
    Accessible.name: text
}
