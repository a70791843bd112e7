#pragma once

#include <QPixmap>
#include <QPointer>
#include <QWidget>

class QMovie;

namespace pellor {

// The banner player: an animated picture (GIF, WebP; the format is found from the content, not the
// file name) with the four operations the windows use. Scale mode 0 shows the whole movie, centred
// and as large as fits; until a movie is loaded the player shows its still placeholder picture.
class BannerPlayer : public QWidget
{
    Q_OBJECT
public:
    explicit BannerPlayer(QWidget* parent = nullptr);
    ~BannerPlayer() override;

    void stop();
    // Throws ImageError naming the file when it holds no movie the player can show.
    void loadMovie(int layer, const QString& path);
    void play();
    void setScaleMode(int mode);

    void setPlaceholder(const QPixmap& picture);
    bool isPlaying() const;
    bool hasMovie() const { return m_movie != nullptr; }
    int scaleMode() const { return m_scaleMode; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QMovie* m_movie = nullptr;
    QPixmap m_placeholder;
    int m_scaleMode = 0;
};

} // namespace pellor
