/* window_shot WINDOW FILE.png: saves the X window WINDOW with its window manager's frame as a
   PNG picture, as the screen shows it (for pictures of programs that are not Qt programs, such
   as the Windows window under Wine). */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <png.h>
#include <stdio.h>
#include <stdlib.h>

/* The window's top-level ancestor: the frame the window manager put around it. */
static Window frameOf(Display* display, Window window) {
    for (;;) {
        Window root, parent, *children = NULL;
        unsigned int count = 0;
        if (!XQueryTree(display, window, &root, &parent, &children, &count)) return window;
        if (children) XFree(children);
        if (parent == root || parent == 0) return window;
        window = parent;
    }
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: window_shot WINDOW FILE.png\n");
        return 2;
    }
    Display* display = XOpenDisplay(NULL);
    if (!display) {
        fprintf(stderr, "window_shot: no display\n");
        return 1;
    }
    const Window frame = frameOf(display, (Window)strtoul(argv[1], NULL, 0));
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, frame, &attributes)) return 1;
    int x = 0, y = 0;
    Window child;
    XTranslateCoordinates(display, frame, DefaultRootWindow(display), 0, 0, &x, &y, &child);
    const int width = attributes.width, height = attributes.height;
    XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, (unsigned)width, (unsigned)height, AllPlanes,
                              ZPixmap);
    if (!image) {
        fprintf(stderr, "window_shot: the window cannot be read\n");
        return 1;
    }
    FILE* file = fopen(argv[2], "wb");
    if (!file) {
        perror(argv[2]);
        return 1;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, NULL, NULL, NULL);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        fprintf(stderr, "window_shot: the picture cannot be written\n");
        return 1;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, (png_uint_32)width, (png_uint_32)height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_bytep row = malloc((size_t)width * 3);
    for (int r = 0; r < height; ++r) {
        for (int c = 0; c < width; ++c) {
            const unsigned long pixel = XGetPixel(image, c, r);
            row[c * 3] = (png_byte)((pixel & image->red_mask) >> 16);
            row[c * 3 + 1] = (png_byte)((pixel & image->green_mask) >> 8);
            row[c * 3 + 2] = (png_byte)(pixel & image->blue_mask);
        }
        png_write_row(png, row);
    }
    png_write_end(png, NULL);
    png_destroy_write_struct(&png, &info);
    free(row);
    fclose(file);
    XDestroyImage(image);
    XCloseDisplay(display);
    return 0;
}
