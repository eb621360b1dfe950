// The choice window: the offer's links listed by host name, Download and Cancel.
#include "choice_window.h"

#include <cstring>
#include <new>

#include "frame.h"
#include "main_window.h"
#include "pic_set.h"
#include "skin_keys.h"
#include "update_query.h"
#include "widgets.h"
#include "zq_util.h"

#define LABEL_SIZE 128  // a label keeps at most 127 bytes
#define LINK_BOX_WIDTH 272

namespace {

// One run of the window lives here, from ZQ_ALLOC in run_choice_window to ZQ_FREE before it
// returns.
struct choice_screen {
    ZQ_PICSET set;
    ZQ_SURFACE surface;
    SKIN_BUTTON download, cancel;
    // pitch is the vertical step between label rows; text_x and text_y are back-buffer
    // coordinates, without the window origin.
    int32_t text_x, text_y, pitch;
    COLORREF text_colour, outline_colour;
    int32_t font_height;
    int32_t link_count;
    char labels[4][LABEL_SIZE];
    ZQ_RECT link_box[4];  // screen coordinates
    // Index of the highlighted label; value-initialization at creation makes it 0, so Download
    // with no click chooses link 0.
    int32_t selection;
};

void read_skin(choice_screen *s) {
    ZQ_TABLEFILE table;
    table.Load(SKIN_SETTINGS_FILE);
    s->download = skin_read_button(&table, "ChooseBtnDownLoad");
    s->cancel = skin_read_button(&table, "ChooseBtnCancel");
    int32_t v[3];
    skin_read(&table, "LinkTextPXY", 3, v);
    s->text_x = v[0];
    s->text_y = v[1];
    s->pitch = v[2];
    skin_read(&table, "LinkTextColor", 3, v);
    s->text_colour = skin_colour(v);
    skin_read(&table, "LinkTextChoose", 3, v);
    s->outline_colour = skin_colour(v);
    // 16 is the height used unless skin_lookup writes LinkTextSize into font_height.
    s->font_height = 16;
    skin_lookup(&table, "LinkTextSize", 1, &s->font_height);
    table.Release();
}

// A link box is 272 pixels wide from 2 pixels left of the text and one pitch high.
void make_link_boxes(choice_screen *s) {
    // Boxes are built for all four rows. Example: origin 0,0, text_x 20, text_y 100, pitch 24; row
    // 1 spans left 18, top 122, right 290, bottom 146, which is 272 wide and 24 high.
    for (int32_t i = 0; i < 4; i++) {
        ZQ_RECT &r = s->link_box[i];
        r.left = window_origin_x + s->text_x - 2;
        r.top = window_origin_y + s->text_y + i * s->pitch - 2;
        r.right = window_origin_x + s->text_x + 270;
        r.bottom = window_origin_y + s->text_y + (i + 1) * s->pitch - 2;
    }
}

// The label is the link's host: the text before its first "/".
void cut_labels(choice_screen *s) {
    s->link_count = offer_link_count();
    for (int32_t i = 0; i < s->link_count; i++) {
        const char *link = offer_link(i);
        // With no "/", strcspn gives the whole length, so the label is the entire link; "a.b/c"
        // gives "a.b". Labels longer than 127 bytes are cut.
        size_t n = strcspn(link, "/");
        if (n > LABEL_SIZE - 1) n = LABEL_SIZE - 1;
        memcpy(s->labels[i], link, n);
        s->labels[i][n] = 0;
    }
}

// Download, then Cancel, then the link boxes in order are tried, stopping at the first hit.
// press_captured is set whether or not anything was hit.
void offer_press(choice_screen *s) {
    int32_t ox = window_origin_x, oy = window_origin_y;
    if (!press_picture(&s->set, s->download.pic_index, s->download.pos_x + ox, s->download.pos_y + oy) &&
        !press_picture(&s->set, s->cancel.pic_index, s->cancel.pos_x + ox, s->cancel.pos_y + oy)) {
        for (int32_t i = 0; i < s->link_count; i++) {
            const ZQ_RECT &r = s->link_box[i];
            if (press_rect(r.left, r.top, r.right, r.bottom)) break;
        }
    }
    press_captured = 1;
}

// Returns 1 when the window ends, with *result set.
int handle_release(choice_screen *s, int32_t *result) {
    int32_t ox = window_origin_x, oy = window_origin_y;
    if (released_on_picture(&s->set, s->download.pic_index, s->download.pos_x + ox, s->download.pos_y + oy)) {
        clear_press_record();
        *result = s->selection;
        return 1;
    }
    if (released_on_picture(&s->set, s->cancel.pic_index, s->cancel.pos_x + ox, s->cancel.pos_y + oy)) {
        clear_press_record();
        *result = -1;
        return 1;
    }
    for (int32_t i = 0; i < s->link_count; i++) {
        const ZQ_RECT &r = s->link_box[i];
        if (released_in_rect(r.left, r.top, r.right, r.bottom)) {
            s->selection = i;
            add_picture_change(&s->set, 0, 0, 0);  // the next frame redraws every label
            break;
        }
    }
    clear_press_record();
    return 0;
}

// The selected label gets an outline: four copies in outline_colour, one pixel left, right, up and
// down. The text colour is then drawn on top.
void draw_labels(choice_screen *s) {
    for (int32_t i = 0; i < s->link_count; i++) {
        int32_t x = s->text_x, y = s->text_y + i * s->pitch;
        int len = (int)strlen(s->labels[i]);
        if (i == s->selection) {
            zq_set_text_color(back_buffer_dc, s->outline_colour);
            zq_text_out(back_buffer_dc, x - 1, y, s->labels[i], len);
            zq_text_out(back_buffer_dc, x + 1, y, s->labels[i], len);
            zq_text_out(back_buffer_dc, x, y - 1, s->labels[i], len);
            zq_text_out(back_buffer_dc, x, y + 1, s->labels[i], len);
        }
        zq_set_text_color(back_buffer_dc, s->text_colour);
        zq_text_out(back_buffer_dc, x, y, s->labels[i], len);
    }
}

}  // namespace

// An allocation failure returns -1, the same value as Cancel.
int32_t run_choice_window() {
    choice_screen *s = (choice_screen *)ZQ_ALLOC(sizeof(choice_screen));
    if (!s) return -1;
    // Value-initialization zeroes selection and link_count before the skin is read.
    new (s) choice_screen();
    read_skin(s);
    load_pic_set(&s->set, CHOICE_PICS, -1, 0);

    ZQ_PIC *background = pic_at(&s->set, 0);
    // A missing picture 0 gives a 0 x 0 surface and no background drawing.
    int32_t width = background ? background->width : 0;
    int32_t height = background ? background->height : 0;
    make_window_surface(&s->surface, width, height);
    fit_window_to_picture(&s->set);
    // The boxes use window_origin_x and window_origin_y as they stand here, after the window is
    // fitted to the picture set.
    make_link_boxes(s);
    // Where picture 0 leaves pixels undrawn, the key colour lets the back buffer show.
    for (int32_t y = 0; y < s->surface.height; y++) {
        uint16_t *row = (uint16_t *)s->surface.rows[y];
        for (int32_t x = 0; x < s->surface.width; x++) row[x] = 0x03E0;
    }
    zq_surface_set_clip(&s->surface, zq_make_rect(0, 0, width, height));
    if (background) zq_pic_draw(background, &s->surface, 0, 0);
    cut_labels(s);

    // Transparent text and the label font are set on back_buffer_dc for draw_labels; the previous
    // font is kept to restore at the end.
    zq_set_bk_mode(back_buffer_dc, TRANSPARENT);
    ZQ_HFONT font = make_text_font(s->font_height);
    ZQ_HFONT previous_font = zq_select_font(back_buffer_dc, font);
    start_screen();

    int32_t result = -1;
    for (;;) {
        poll_input();
        if (mouse_state == MOUSE_HELD) offer_press(s);
        // A release that ends the window breaks before drawing, so no frame is presented for it;
        // result stays -1 unless handle_release sets it.
        if (mouse_state == MOUSE_RELEASED && handle_release(s, &result)) break;
        repaint_surface(&s->surface, 0, 0);
        draw_labels(s);
        draw_button(&s->set, &s->download);
        draw_button(&s->set, &s->cancel);
        present_frame();
    }

    // The previous font goes back into the DC before the label font is deleted.
    zq_select_font(back_buffer_dc, previous_font);
    zq_delete_font(font);
    free_window_surface(&s->surface);
    free_pic_set(&s->set);
    // The explicit destructor and ZQ_FREE pair with the placement new and ZQ_ALLOC above.
    s->~choice_screen();
    ZQ_FREE(s);
    return result;
}
