import QtQuick
import Zarnik

// The update banner under the account row (only while updateAvailable); fades in with
// updateReveal.
Item {
    id: row

    required property MainWindow win
    height: 60
    opacity: win.updateReveal

    UpdateBanner {
        objectName: "updateBanner"
        x: 0
        y: 0
        width: row.width
        height: 60
        isDownloading: row.win.updateDownloading
        errorText: row.win.updateErrorText
        downloadProgress: row.win.updateProgress
        newVersion: row.win.updateNewVersion
        onUpdateClicked: row.win.updateClicked()
    }
}
