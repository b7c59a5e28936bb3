// libjpeg decoding. libjpeg reports fatal errors through a callback that must not return; it
// jumps back here and the failure becomes an exception once no libjpeg frame is on the stack.
#include "app/JpegImage.h"

#include "base/Exceptions.h"

#include <csetjmp>
#include <cstdio>
#include <jpeglib.h>
#include <string>

namespace {

struct ErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

void OnError(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

// A warning means corrupt or missing data; the picture would come out damaged, so it fails.
void OnMessage(j_common_ptr cinfo, int level) {
    if (level < 0) OnError(cinfo);
}

// Runs the decode; gives an empty string on success, the reason otherwise.
std::string Decode(const QByteArray& data, QImage& out) {
    jpeg_decompress_struct cinfo{};
    ErrorManager err{};
    cinfo.err = jpeg_std_error(&err.base);
    err.base.error_exit = &OnError;
    err.base.emit_message = &OnMessage;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return err.message;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(data.constData()),
                 static_cast<unsigned long>(data.size()));
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    QImage image(static_cast<int>(cinfo.output_width), static_cast<int>(cinfo.output_height),
                 QImage::Format_RGB888);
    if (image.isNull()) {
        jpeg_destroy_decompress(&cinfo);
        return "the picture is too large";
    }
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = image.scanLine(static_cast<int>(cinfo.output_scanline));
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    out = image;
    return {};
}

} // namespace

QImage DecodeJpeg(const QByteArray& data) {
    if (data.isEmpty()) throw culvane::Exception("The picture cannot be decoded: it is empty");
    QImage image;
    const std::string reason = Decode(data, image);
    if (!reason.empty()) throw culvane::Exception("The picture cannot be decoded: " + reason);
    return image;
}
