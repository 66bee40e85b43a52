// A list of equally sized pictures drawn by index, shared by the buttons, tabs and lists of a
// window.
#pragma once

#include <QImage>
#include <QObject>
#include <QSize>

#include <array>
#include <vector>

class QPainter;

class TImageList : public QObject {
    Q_OBJECT
  public:
    // `size` in device-independent pixels; the pictures are kept at size × devicePixelRatio.
    explicit TImageList(QSize size, qreal devicePixelRatio = 1.0, QObject* parent = nullptr);

    int Width() const { return size_.width(); }
    int Height() const { return size_.height(); }
    QSize Size() const { return size_; }
    qreal DevicePixelRatio() const { return dpr_; }
    int Count() const { return static_cast<int>(images_.size()); }

    // Appends a picture, scaled to the list's size when it has another; returns its index.
    int Add(const QImage& image);
    void Clear();
    // The picture at `index`; a null image for an index outside the list.
    QImage Image(int index) const;
    // Draws the picture at `index` with its top left corner at (x, y); nothing for an index
    // outside the list.
    void Draw(QPainter& painter, int x, int y, int index) const;

  signals:
    void Changed();

  private:
    QSize size_;
    qreal dpr_;
    std::vector<QImage> images_;
};

// The four pictures a button shows, by state, in the order the button indexes them.
enum class TButtonPicture { Disabled = 0, Normal = 1, Hot = 2, Pressed = 3 };
constexpr int ButtonPictureCount = 4;

// From one picture, the pictures for disabled (greyed), normal, hot (lighter) and pressed
// (darker), in this order.
std::array<QImage, ButtonPictureCount> ButtonPictures(const QImage& normal);

// Appends the four pictures of ButtonPictures; returns the index of the first (the button's
// ImageBaseIndex).
int AddButtonPictures(TImageList& list, const QImage& normal);
