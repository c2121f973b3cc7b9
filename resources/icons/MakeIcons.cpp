// Draws the player's own icons with cairo and writes them as PNGs into the
// folder named on the command line. Flat white or light-grey glyphs on
// transparent backgrounds, each at the size of the control that shows it, plus
// the splash screen and the Plaza dialog's pictures. Every image is written
// twice: "name.png" at one pixel per point and "name@2x.png" at two, which the
// UI layer picks in a window drawn at twice the scale, so nothing is blown up.
// Built and run at build time, linked against cairo only, so it is quick and
// needs nothing of ours.

#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>

namespace {

constexpr double kPi = 3.14159265358979323846;

using Draw = std::function<void(cairo_t*, double w, double h)>;

void White(cairo_t* cr, double alpha = 1.0) { cairo_set_source_rgba(cr, 1, 1, 1, alpha); }

// "a/b.png" at scale 2 is "a/b@2x.png".
std::string ScaledName(const std::string& name, int scale) {
    if (scale == 1) return name;
    const auto dot = name.rfind('.');
    return name.substr(0, dot) + "@" + std::to_string(scale) + "x" + name.substr(dot);
}

// The folders of `path` below `folder` (the Plaza dialog's pictures sit in a bundle folder).
void MakeParents(const std::string& folder, const std::string& name) {
    for (auto slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1))
        mkdir((folder + "/" + name.substr(0, slash)).c_str(), 0755);
}

// Draws `name` at w x h points, once per scale; the drawing code works in
// points and never sees the scale.
bool Write(const std::string& folder, const std::string& name, int w, int h, const Draw& draw) {
    MakeParents(folder, name);
    bool ok = true;
    for (int scale : {1, 2}) {
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w * scale, h * scale);
        cairo_t* cr = cairo_create(surface);
        cairo_scale(cr, scale, scale);
        draw(cr, w, h);
        cairo_destroy(cr);
        const std::string path = folder + "/" + ScaledName(name, scale);
        const bool written = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
        cairo_surface_destroy(surface);
        if (!written) std::fprintf(stderr, "MakeIcons: cannot write %s\n", path.c_str());
        ok = ok && written;
    }
    return ok;
}

void RoundedRect(cairo_t* cr, double x, double y, double w, double h, double r) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -kPi / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, kPi / 2);
    cairo_arc(cr, x + r, y + h - r, r, kPi / 2, kPi);
    cairo_arc(cr, x + r, y + r, r, kPi, 3 * kPi / 2);
    cairo_close_path(cr);
}

// A five-pointed star centred in the box, filled or drawn as an outline.
void Star(cairo_t* cr, double cx, double cy, double outer, bool filled) {
    const double inner = outer * 0.42;
    for (int i = 0; i < 10; ++i) {
        const double r = i % 2 ? inner : outer;
        const double a = -kPi / 2 + i * kPi / 5;
        if (i == 0)
            cairo_move_to(cr, cx + r * std::cos(a), cy + r * std::sin(a));
        else
            cairo_line_to(cr, cx + r * std::cos(a), cy + r * std::sin(a));
    }
    cairo_close_path(cr);
    if (filled) {
        cairo_fill(cr);
    } else {
        cairo_set_line_width(cr, outer * 0.14);
        cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
        cairo_stroke(cr);
    }
}

void Triangle(cairo_t* cr, double x, double y, double w, double h) {
    cairo_move_to(cr, x, y);
    cairo_line_to(cr, x + w, y + h / 2);
    cairo_line_to(cr, x, y + h);
    cairo_close_path(cr);
    cairo_fill(cr);
}

// The round backing of the transport buttons, so a glyph reads on any artwork.
void Disc(cairo_t* cr, double w, double h) {
    cairo_arc(cr, w / 2, h / 2, w / 2 - 1, 0, 2 * kPi);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.35);
    cairo_fill_preserve(cr);
    cairo_set_line_width(cr, 2);
    White(cr, 0.9);
    cairo_stroke(cr);
    White(cr);
}

void Centered(cairo_t* cr, const char* text, double w, double h, double size) {
    cairo_select_font_face(cr, "Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    cairo_set_font_size(cr, size);
    cairo_text_extents_t e;
    cairo_text_extents(cr, text, &e);
    // A word wider than the room inside the rim is set smaller until it fits.
    const double room = w * 0.8;
    if (e.width > room) {
        cairo_set_font_size(cr, size * room / e.width);
        cairo_text_extents(cr, text, &e);
    }
    cairo_move_to(cr, (w - e.width) / 2 - e.x_bearing, (h - e.height) / 2 - e.y_bearing);
    cairo_show_text(cr, text);
}

// A bar button: a dark rounded rectangle with a light rim and its word.
Draw BarButton(const char* word, double size = 12) {
    return [word, size](cairo_t* cr, double w, double h) {
        RoundedRect(cr, 0.5, 0.5, w - 1, h - 1, 6);
        cairo_pattern_t* fill = cairo_pattern_create_linear(0, 0, 0, h);
        cairo_pattern_add_color_stop_rgb(fill, 0, 0.42, 0.22, 0.50);
        cairo_pattern_add_color_stop_rgb(fill, 1, 0.22, 0.04, 0.30);
        cairo_set_source(cr, fill);
        cairo_fill_preserve(cr);
        cairo_pattern_destroy(fill);
        cairo_set_line_width(cr, 1);
        White(cr, 0.6);
        cairo_stroke(cr);
        White(cr);
        Centered(cr, word, w, h, size);
    };
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
        return 2;
    }
    const std::string out = argv[1];
    bool ok = true;
    const auto icon = [&](const std::string& name, int w, int h, const Draw& draw) {
        ok = Write(out, name, w, h, draw) && ok;
    };

    // The now-playing transport, 44 x 44.
    icon("c_play.png", 44, 44, [](cairo_t* cr, double w, double h) {
        Disc(cr, w, h);
        Triangle(cr, 16, 12, 17, 20);
    });
    icon("c_stop.png", 44, 44, [](cairo_t* cr, double w, double h) {
        Disc(cr, w, h);
        cairo_rectangle(cr, 14, 14, 16, 16);
        cairo_fill(cr);
    });
    icon("c_pause.png", 44, 44, [](cairo_t* cr, double w, double h) {
        Disc(cr, w, h);
        cairo_rectangle(cr, 14, 13, 6, 18);
        cairo_rectangle(cr, 24, 13, 6, 18);
        cairo_fill(cr);
    });
    icon("c_skip.png", 44, 44, [](cairo_t* cr, double w, double h) {
        Disc(cr, w, h);
        Triangle(cr, 11, 14, 11, 16);
        Triangle(cr, 21, 14, 11, 16);
        cairo_rectangle(cr, 32, 14, 3, 16);
        cairo_fill(cr);
    });
    // A price tag with its hole.
    icon("c_buy.png", 44, 44, [](cairo_t* cr, double w, double h) {
        Disc(cr, w, h);
        cairo_move_to(cr, 12, 22);
        cairo_line_to(cr, 20, 13);
        cairo_line_to(cr, 32, 13);
        cairo_line_to(cr, 32, 31);
        cairo_line_to(cr, 20, 31);
        cairo_close_path(cr);
        cairo_new_sub_path(cr);
        cairo_arc_negative(cr, 19, 22, 2.5, 0, -2 * kPi);
        cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
        cairo_fill(cr);
    });

    // The favourite star of the now-playing bar (30 x 30) and of the station rows.
    icon("fav_on.png", 30, 30, [](cairo_t* cr, double w, double h) {
        cairo_set_source_rgb(cr, 1.0, 0.85, 0.25);
        Star(cr, w / 2, h / 2 + 1, 13, true);
    });
    icon("fav_off.png", 30, 30, [](cairo_t* cr, double w, double h) {
        White(cr, 0.9);
        Star(cr, w / 2, h / 2 + 1, 12, false);
    });
    icon("b_star.png", 24, 24, [](cairo_t* cr, double w, double h) {
        cairo_set_source_rgb(cr, 0.95, 0.70, 0.10);
        Star(cr, w / 2, h / 2 + 1, 11, true);
    });
    icon("b_star_z.png", 24, 24, [](cairo_t* cr, double w, double h) {
        cairo_set_source_rgb(cr, 0.6, 0.6, 0.6);
        Star(cr, w / 2, h / 2 + 1, 10, false);
    });

    // The album placeholder: a music note on a dark gradient, 200 x 200.
    icon("album_tavio.png", 200, 200, [](cairo_t* cr, double w, double h) {
        cairo_pattern_t* fill = cairo_pattern_create_linear(0, 0, w, h);
        cairo_pattern_add_color_stop_rgb(fill, 0, 0.30, 0.05, 0.38);
        cairo_pattern_add_color_stop_rgb(fill, 1, 0.06, 0.02, 0.10);
        cairo_rectangle(cr, 0, 0, w, h);
        cairo_set_source(cr, fill);
        cairo_fill(cr);
        cairo_pattern_destroy(fill);
        cairo_set_source_rgba(cr, 1, 1, 1, 0.85);
        cairo_save(cr);
        cairo_translate(cr, 78, 140);
        cairo_scale(cr, 1.35, 1.0);
        cairo_arc(cr, 0, 0, 16, 0, 2 * kPi);
        cairo_restore(cr);
        cairo_fill(cr);
        cairo_rectangle(cr, 95, 52, 8, 90);
        cairo_fill(cr);
        cairo_move_to(cr, 103, 52);
        cairo_curve_to(cr, 115, 70, 140, 75, 130, 110);
        cairo_curve_to(cr, 132, 86, 118, 80, 103, 78);
        cairo_close_path(cr);
        cairo_fill(cr);
    });
    // The song rows' placeholder: the same note, small.
    icon("icon01_small.png", 40, 40, [](cairo_t* cr, double w, double h) {
        RoundedRect(cr, 0, 0, w, h, 5);
        cairo_set_source_rgb(cr, 0.30, 0.05, 0.38);
        cairo_fill(cr);
        White(cr);
        cairo_arc(cr, 15, 28, 5, 0, 2 * kPi);
        cairo_fill(cr);
        cairo_rectangle(cr, 18.5, 9, 2.5, 19);
        cairo_fill(cr);
        cairo_move_to(cr, 21, 9);
        cairo_curve_to(cr, 24, 13, 30, 14, 28, 21);
        cairo_curve_to(cr, 28, 16, 24, 15, 21, 14);
        cairo_close_path(cr);
        cairo_fill(cr);
    });
    // The genre rows' disclosure chevron, grey on white rows.
    icon("arrow_list.png", 10, 14, [](cairo_t* cr, double, double) {
        cairo_set_source_rgb(cr, 0.55, 0.55, 0.55);
        cairo_set_line_width(cr, 2.5);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
        cairo_move_to(cr, 2, 2);
        cairo_line_to(cr, 8, 7);
        cairo_line_to(cr, 2, 12);
        cairo_stroke(cr);
    });

    // Tab bar icons, 30 x 30.
    icon("i_stations.png", 30, 30, [](cairo_t* cr, double, double) {
        White(cr);
        cairo_set_line_width(cr, 2);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
        cairo_move_to(cr, 15, 12);
        cairo_line_to(cr, 9, 28);
        cairo_move_to(cr, 15, 12);
        cairo_line_to(cr, 21, 28);
        cairo_move_to(cr, 11, 23);
        cairo_line_to(cr, 19, 23);
        cairo_stroke(cr);
        cairo_arc(cr, 15, 11, 2.5, 0, 2 * kPi);
        cairo_fill(cr);
        for (double r : {6.0, 10.5}) {
            cairo_arc(cr, 15, 11, r, -kPi * 0.80, -kPi * 0.55);
            cairo_stroke(cr);
            cairo_arc(cr, 15, 11, r, -kPi * 0.45, -kPi * 0.20);
            cairo_stroke(cr);
        }
    });
    icon("i_fave.png", 30, 30, [](cairo_t* cr, double w, double h) {
        White(cr);
        Star(cr, w / 2, h / 2 + 1, 13, true);
    });
    icon("i_history.png", 30, 30, [](cairo_t* cr, double, double) {
        White(cr);
        cairo_set_line_width(cr, 2.5);
        cairo_arc(cr, 15, 15, 12, 0, 2 * kPi);
        cairo_stroke(cr);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
        cairo_move_to(cr, 15, 7);
        cairo_line_to(cr, 15, 15);
        cairo_line_to(cr, 21, 18);
        cairo_stroke(cr);
    });
    icon("i_locals.png", 30, 30, [](cairo_t* cr, double, double) {
        White(cr);
        cairo_move_to(cr, 15, 29);
        cairo_curve_to(cr, 11, 22, 5, 17, 5, 11);
        cairo_arc(cr, 15, 11, 10, kPi, 2 * kPi);
        cairo_curve_to(cr, 25, 17, 19, 22, 15, 29);
        cairo_close_path(cr);
        cairo_new_sub_path(cr);
        cairo_arc_negative(cr, 15, 11, 4, 0, -2 * kPi);
        cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
        cairo_fill(cr);
    });

    // Navigation bar buttons, sized as the bar shows them.
    icon("b_np.png", 64, 30, BarButton("Now Playing", 9.5));
    icon("b_edit.png", 50, 30, BarButton("Edit"));
    icon("b_done.png", 50, 30, BarButton("Done"));
    icon("b_clear.png", 50, 30, BarButton("Clear"));
    icon("b_locate.png", 60, 30, BarButton("Locate"));
    // The in-app browser's Close: a backing stretched from its 12-point left cap.
    icon("webclose.png", 30, 30, BarButton(""));

    // The splash screen, the size of the phone screen: the application's name
    // over its note, on the player's purple.
    icon("splash.png", 320, 480, [](cairo_t* cr, double w, double h) {
        cairo_pattern_t* fill = cairo_pattern_create_linear(0, 0, 0, h);
        cairo_pattern_add_color_stop_rgb(fill, 0, 0.36, 0.08, 0.45);
        cairo_pattern_add_color_stop_rgb(fill, 1, 0.05, 0.02, 0.09);
        cairo_rectangle(cr, 0, 0, w, h);
        cairo_set_source(cr, fill);
        cairo_fill(cr);
        cairo_pattern_destroy(fill);
        // Sound waves around a disc.
        const double cx = w / 2, cy = 190;
        cairo_set_source_rgba(cr, 1, 1, 1, 0.9);
        cairo_arc(cr, cx, cy, 34, 0, 2 * kPi);
        cairo_fill(cr);
        cairo_set_source_rgb(cr, 0.30, 0.05, 0.38);
        cairo_arc(cr, cx, cy, 10, 0, 2 * kPi);
        cairo_fill(cr);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
        cairo_set_line_width(cr, 5);
        for (int i = 0; i < 3; ++i) {
            const double r = 52 + i * 18;
            cairo_set_source_rgba(cr, 1, 1, 1, 0.75 - i * 0.2);
            cairo_arc(cr, cx, cy, r, -kPi * 0.30, kPi * 0.30);
            cairo_stroke(cr);
            cairo_arc(cr, cx, cy, r, kPi * 0.70, kPi * 1.30);
            cairo_stroke(cr);
        }
        White(cr);
        cairo_save(cr);
        cairo_translate(cr, 0, 120);
        Centered(cr, "Tavio!", w, h, 44);
        cairo_restore(cr);
        cairo_save(cr);
        cairo_translate(cr, 0, 165);
        cairo_set_source_rgba(cr, 1, 1, 1, 0.75);
        Centered(cr, "Music", w, h, 20);
        cairo_restore(cr);
    });

    // The Plaza dialog's title bar: its badge and its close button.
    icon("PZDialog.bundle/images/pzicon.png", 24, 24, [](cairo_t* cr, double w, double h) {
        RoundedRect(cr, 0, 0, w, h, 4);
        cairo_set_source_rgb(cr, 0.95, 0.95, 1.0);
        cairo_fill(cr);
        cairo_set_source_rgb(cr, 0.23, 0.35, 0.60);
        Centered(cr, "P", w, h, 17);
    });
    icon("PZDialog.bundle/images/close.png", 29, 29, [](cairo_t* cr, double w, double h) {
        cairo_arc(cr, w / 2, h / 2, w / 2 - 3, 0, 2 * kPi);
        cairo_set_source_rgba(cr, 0, 0, 0, 0.35);
        cairo_fill_preserve(cr);
        cairo_set_line_width(cr, 1.5);
        White(cr, 0.9);
        cairo_stroke(cr);
        cairo_set_line_width(cr, 2.5);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
        cairo_move_to(cr, 10, 10);
        cairo_line_to(cr, w - 10, h - 10);
        cairo_move_to(cr, w - 10, 10);
        cairo_line_to(cr, 10, h - 10);
        cairo_stroke(cr);
    });

    // Cairo's and fontconfig's caches are given back, so the program runs
    // clean under the leak checker of the sanitizer build.
    cairo_debug_reset_static_data();
    FcFini();
    return ok ? 0 : 1;
}
