// The loader against the tests' own opengl32.dll (fake_gl.h), whose strings and resolvable
// entry points each case sets.
#include "quib.h"

#include "fake_gl.h"
#include "harness.h"

namespace {

// A fresh driver with the given version and extension texts; everything resolves.
void driverWith(const char *version, const char *extensions) {
  // The reset comes first because it replaces the whole driver state, WGL texts, indexed list and
  // name filter included. A case that sets one of those has to do so after this helper, or its
  // setting is lost.
  fakeglReset();
  fakeglSetVersion(version);
  fakeglSetExtensions(extensions);
}

// Makes every pointer null (a fetch of all groups that resolves nothing), so a case can see
// which fetches filled them.
void clearPointers() {
  // Version 1.1 is enough to pass the version check; a failed quibInit would leave the old
  // pointers in place. The name filter is set after driverWith, whose reset makes the names
  // resolvable again. The filter stays in force on return, so callers set up their own driver
  // next.
  driverWith("1.1", "");
  fakeglResolveOnly("");
  // With the switch on, quibInit also fetches groups the driver does not advertise, so their
  // pointers are overwritten too. The switch is global and goes back to 0 so that later cases
  // fetch only what is advertised.
  quibExperimental = 1;
  quibInit();
  quibExperimental = 0;
}

// Position carries meaning: entry i is digit i of the flag strings in the version table below. A
// new version therefore needs its place here, a longer digit buffer and loop, and one more digit
// in each expected string.
unsigned char *const versionFlags[] = {
    &__QUIB_VERSION_1_1, &__QUIB_VERSION_1_2, &__QUIB_VERSION_1_2_1, &__QUIB_VERSION_1_3,
    &__QUIB_VERSION_1_4, &__QUIB_VERSION_1_5, &__QUIB_VERSION_2_0, &__QUIB_VERSION_2_1,
    &__QUIB_VERSION_3_0, &__QUIB_VERSION_3_1, &__QUIB_VERSION_3_2, &__QUIB_VERSION_3_3,
    &__QUIB_VERSION_4_0, &__QUIB_VERSION_4_1, &__QUIB_VERSION_4_2, &__QUIB_VERSION_4_3,
    &__QUIB_VERSION_4_4, &__QUIB_VERSION_4_5};

void setVersionFlags(char value) {
  for (unsigned char *flag : versionFlags) *flag = value;
}

// The version flags as digits, 1.1 to 4.5 with 1.2.1 third.
void versionFlagDigits(char digits[19]) {
  // One character per flag works only for values 0 to 9, which covers the loader's 0 and 1 as well
  // as the 7 a test writes beforehand.
  for (int i = 0; i < 18; i++) digits[i] = char('0' + *versionFlags[i]);
  digits[18] = '\0';
}

}  // namespace

// Must run first: no wquibInit has looked for the WGL string functions yet.
TEST(wgl_extension_query_before_any_init_is_0) {
  // The harness runs tests in the order they are declared, so this block's place in the file is
  // what keeps it ahead of the others.
  fakeglReset();
  fakeglSetWglExtensions("WGL_ARB_pixel_format", "WGL_ARB_pixel_format");
  // The driver already offers the name in both strings, so the 0 comes from the loader not having
  // looked up a string function yet. After wquibInit the same query gives 1.
  CHECK_EQ(wquibGetExtension("WGL_ARB_pixel_format"), 0);
  wquibInit();
  CHECK_EQ(wquibGetExtension("WGL_ARB_pixel_format"), 1);
}

// The digit on each side of the first '.' decides. "OpenGL ES 3.2 Mesa" reads as 3.2 and sets the
// first eleven flags; "2.x" has no minor digit, reads as 2.0 and sets seven. The 1.2.1 flag goes
// with 1.3, so "1.2" sets only two flags while "1.3" sets four.
TEST(version_texts_give_result_and_flags) {
  struct Case {
    const char *text;
    unsigned result;
    const char *flags;  // 1.1 1.2 1.2.1 1.3 ... 4.5; "-" marks flags left as they were
  } cases[] = {
      {"4.5.0 Vendor", QUIB_OK, "111111111111111111"},
      {"3.3", QUIB_OK, "111111111111000000"},
      {"2.1 Mesa 22.3.6", QUIB_OK, "111111110000000000"},
      {"1.2", QUIB_OK, "110000000000000000"},
      {"1.3", QUIB_OK, "111100000000000000"},
      {"2.x", QUIB_OK, "111111100000000000"},
      {"OpenGL ES 3.2 Mesa", QUIB_OK, "111111111110000000"},
      {"10.2", QUIB_OK, "000000000000000000"},  // one digit each side: 0.2
      {"4", QUIB_OK, "111111111111100000"},     // no '.': minor 0
      {"1.0", QUIB_ERROR_GL_VERSION_1_0_ONLY, "-"},
      {".5", QUIB_ERROR_NO_GL_VERSION, "-"},
      {"", QUIB_ERROR_NO_GL_VERSION, "-"},
      {nullptr, QUIB_ERROR_NO_GL_VERSION, "-"},
      {"x.5", QUIB_ERROR_NO_GL_VERSION, "-"},
  };
  for (const Case &c : cases) {
    // Each entry point resolves after this call, so no missing function can lower a version flag
    // and the outcome depends on the text alone.
    driverWith(c.text, "");
    setVersionFlags(7);  // a value quibInit never writes: shows what it touched
    CHECK_MSG(quibInit() == c.result, "version \"%s\"", c.text ? c.text : "(null)");
    char digits[19];
    versionFlagDigits(digits);
    // A rejected version must leave the 18 flags at the 7 written above, which shows that quibInit
    // returned before storing any of them.
    const char *expected = c.flags[0] == '-' ? "777777777777777777" : c.flags;
    CHECK_MSG(std::strcmp(digits, expected) == 0, "version \"%s\": flags %s, expected %s",
              c.text ? c.text : "(null)", digits, expected);
  }
}

// The first, successful init fills a flag and pointers; the second must stop at the version text
// without disturbing them.
TEST(failed_init_leaves_extension_flags_and_pointers) {
  driverWith("4.5", "GL_ARB_multitexture");
  CHECK_EQ(quibInit(), QUIB_OK);
  CHECK_EQ(__QUIB_ARB_multitexture, 1);
  // The list and the name filter change along with the version. Had quibInit gone on past the
  // version check, the flag would drop to 0 and the pointers to null, so the checks below would
  // notice.
  fakeglSetVersion("1.0");
  fakeglSetExtensions("");
  fakeglResolveOnly("");
  CHECK_EQ(quibInit(), QUIB_ERROR_GL_VERSION_1_0_ONLY);
  CHECK_EQ(__QUIB_ARB_multitexture, 1);
  CHECK(__quibActiveTextureARB != nullptr);
  CHECK(__quibGenBuffers != nullptr);
}

TEST(missing_entry_point_clears_its_group_flag_but_the_rest_is_fetched) {
  struct Case {
    // The lambdas capture nothing, so they convert to plain function pointers. They read the
    // loader's variables when called, after quibInit, not when the table is built.
    const char *missing;
    unsigned char *flag;
    bool (*othersFetched)();
  } cases[] = {
      {"glGetnTexImage", &__QUIB_VERSION_4_5,
       [] { return __quibGetnUniformdv != nullptr && __quibGetnTexImage == nullptr; }},
      {"glActiveTextureARB", &__QUIB_ARB_multitexture,
       [] { return __quibClientActiveTextureARB != nullptr && __quibActiveTextureARB == nullptr; }},
      {"glTextureStorage2DEXT", &__QUIB_ARB_texture_storage,
       [] { return __quibTexStorage3D != nullptr && __quibTextureStorage3DEXT != nullptr; }},
  };
  for (const Case &c : cases) {
    // Pointers outlive a test and a table row. Clearing them first means that a non-null one seen
    // below was fetched by this row's quibInit.
    clearPointers();
    driverWith("4.5", "GL_ARB_multitexture GL_ARB_texture_storage");
    // This has to follow driverWith, whose reset would drop the filter.
    fakeglResolveAllExcept(c.missing);
    CHECK_EQ(quibInit(), QUIB_OK);
    CHECK_MSG(*c.flag == 0, "missing %s", c.missing);
    CHECK_MSG(c.othersFetched(), "missing %s", c.missing);
  }
  CHECK_EQ(__QUIB_VERSION_4_4, 1);  // versions without a group keep their flag from the text
}

// Several names here are prefixes of others: GL_ARB_texture_storage begins
// GL_ARB_texture_storage_multisample, so a plain substring search would set the shorter name's
// flag by mistake. The doubled and trailing spaces check that empty words do no harm.
TEST(extension_flags_match_whole_words_of_the_list) {
  struct Case {
    const char *list;
    unsigned char *flag;
    unsigned char expected;
  } cases[] = {
      {"GL_ARB_texture_storage_multisample", &__QUIB_ARB_texture_storage, 0},
      {"GL_ARB_texture_storage_multisample", &__QUIB_ARB_texture_storage_multisample, 1},
      {"GL_ARB_texture_storage", &__QUIB_ARB_texture_storage_multisample, 0},
      {"GL_ARB_texture_storage", &__QUIB_ARB_texture_storage, 1},
      {"GL_EXT_abgr  GL_ARB_multitexture", &__QUIB_ARB_multitexture, 1},
      {"GL_EXT_abgr  GL_ARB_multitexture", &__QUIB_EXT_abgr, 1},
      {"GL_ARB_multitexture\tGL_EXT_abgr", &__QUIB_EXT_abgr, 0},  // only the space separates
      {"GL_ARB_texture_rectangle ", &__QUIB_ARB_texture_rectangle, 1},
      {"ARB_texture_rectangle", &__QUIB_ARB_texture_rectangle, 0},
  };
  for (const Case &c : cases) {
    driverWith("2.1", c.list);
    CHECK_EQ(quibInit(), QUIB_OK);
    CHECK_MSG(*c.flag == c.expected, "list \"%s\"", c.list);
  }
}

TEST(get_extension_asks_the_live_string) {
  // No quibInit follows, so the answers below can only come from the string read at the time of
  // the call. GL_ARB_foo is listed both as a word and as the start of GL_ARB_foobar, while
  // GL_ARB_foob is only a part of a word.
  driverWith("2.1", "GL_ARB_foo GL_ARB_foobar  GL_EXT_bar");
  struct Case {
    const char *name;
    unsigned char expected;
  } cases[] = {{"GL_ARB_foo", 1}, {"GL_ARB_fo", 0}, {"GL_ARB_foobar", 1}, {"GL_ARB_foob", 0},
               {"GL_EXT_bar", 1}, {nullptr, 0}};
  for (const Case &c : cases)
    CHECK_MSG(quibGetExtension(c.name) == c.expected, "name \"%s\"", c.name ? c.name : "(null)");
  // The reset in driverWith also emptied the indexed list, so with a null string neither source
  // holds the name.
  fakeglSetExtensions(nullptr);
  CHECK_EQ(quibGetExtension("GL_ARB_foo"), 0);
}

// One advertised name can switch on several rows: GL_NV_gpu_program4 sets four flags and
// GL_NV_gpu_program5 two. Each row is still judged by its own entry points, so losing
// glProgramVertexLimitNV clears only the geometry flag. The last case shows that advertising three
// of the rows' own names sets nothing.
TEST(rows_searched_under_the_gpu_program_names) {
  struct Case {
    const char *list;
    const char *missing;
    unsigned char fragment4, vertex4, geometry4, gpu4, tessellation5, gpu5;
  } cases[] = {
      {"GL_NV_gpu_program4", "", 1, 1, 1, 1, 0, 0},
      {"GL_NV_gpu_program4", "glProgramVertexLimitNV", 1, 1, 0, 1, 0, 0},
      {"GL_NV_gpu_program4", "glProgramEnvParameterI4iNV", 1, 1, 1, 0, 0, 0},
      {"GL_NV_gpu_program5", "", 0, 0, 0, 0, 1, 1},
      {"GL_NV_fragment_program4 GL_NV_vertex_program4 GL_NV_geometry_program4", "", 0, 0, 0, 0, 0, 0},
  };
  for (const Case &c : cases) {
    driverWith("4.5", c.list);
    fakeglResolveAllExcept(c.missing);
    CHECK_EQ(quibInit(), QUIB_OK);
    CHECK_MSG(__QUIB_NV_fragment_program4 == c.fragment4 && __QUIB_NV_vertex_program4 == c.vertex4 &&
                  __QUIB_NV_geometry_program4 == c.geometry4 && __QUIB_NV_gpu_program4 == c.gpu4 &&
                  __QUIB_NV_tessellation_program5 == c.tessellation5 && __QUIB_NV_gpu_program5 == c.gpu5,
              "list \"%s\" missing \"%s\": %d %d %d %d %d %d", c.list, c.missing,
              __QUIB_NV_fragment_program4, __QUIB_NV_vertex_program4, __QUIB_NV_geometry_program4,
              __QUIB_NV_gpu_program4, __QUIB_NV_tessellation_program5, __QUIB_NV_gpu_program5);
  }
}

TEST(vertex_shader_also_fetches_the_vertex_program_group) {
  // Without this, a glBindProgramARB pointer left by an earlier test would pass the check below
  // even if the group had not been fetched.
  clearPointers();
  driverWith("1.5", "GL_ARB_vertex_shader");
  CHECK_EQ(quibInit(), QUIB_OK);
  CHECK_EQ(__QUIB_ARB_vertex_shader, 1);
  // The group's pointers are filled, yet its own flag stays 0 because the list does not name the
  // extension.
  CHECK_EQ(__QUIB_ARB_vertex_program, 0);
  CHECK(__quibBindProgramARB != nullptr);
  CHECK(__quibVertexAttrib4NubvARB != nullptr);
  // The second group decides nothing: a hole in it leaves the vertex shader flag at 1.
  fakeglResolveAllExcept("glBindProgramARB");
  CHECK_EQ(quibInit(), QUIB_OK);
  CHECK_EQ(__QUIB_ARB_vertex_shader, 1);
  // A new init overwrites a pointer that was already filled, here with null.
  CHECK(__quibBindProgramARB == nullptr);
}

// Each setup advertises only one of the two groups, so each must be able to fill the shared
// pointer by itself.
TEST(blend_equation_is_one_variable_of_two_groups) {
  const char *setups[][2] = {{"1.1", "GL_ARB_imaging"}, {"1.4", ""}};
  for (auto &setup : setups) {
    clearPointers();
    driverWith(setup[0], setup[1]);
    CHECK_EQ(quibInit(), QUIB_OK);
    CHECK_MSG(__quibBlendEquation != nullptr, "version %s, list \"%s\"", setup[0], setup[1]);
    // The flags are 0 or 1, so the OR is 1 as soon as either group counts as present.
    CHECK_MSG((__QUIB_VERSION_1_4 | __QUIB_ARB_imaging) == 1, "version %s, list \"%s\"", setup[0],
              setup[1]);
  }
}

TEST(experimental_fetches_what_the_driver_does_not_advertise) {
  driverWith("1.1", "");
  quibExperimental = 1;
  CHECK_EQ(quibInit(), QUIB_OK);
  quibExperimental = 0;
  // The text says 1.1, so this flag comes from the group's entry points having resolved.
  CHECK_EQ(__QUIB_VERSION_2_0, 1);
  CHECK_EQ(__QUIB_VERSION_4_5, 1);
  CHECK_EQ(__QUIB_VERSION_4_4, 0);  // no group: the text alone decides
  CHECK_EQ(__QUIB_ARB_multitexture, 1);
  CHECK_EQ(__QUIB_ARB_texture_rectangle, 0);
  CHECK_EQ(__WQUIB_EXT_swap_control, 1);
  CHECK(__quibGenBuffers != nullptr);
  // The second init recomputes the flags, so those raised by the experimental run fall back to 0.
  CHECK_EQ(quibInit(), QUIB_OK);  // and without the switch, only the advertised
  CHECK_EQ(__QUIB_VERSION_2_0, 0);
  CHECK_EQ(__QUIB_ARB_multitexture, 0);
}

TEST(is_supported_reads_the_flags_of_a_name_list) {
  driverWith("2.1", "GL_ARB_multitexture GL_ATIX_point_sprites GL_ATI_meminfo GL_ARB_texture_storage");
  // quibIsSupported answers from stored flags, so quibInit has to run after the driver is set up
  // and before the queries.
  CHECK_EQ(quibInit(), QUIB_OK);
  struct Case {
    const char *names;
    unsigned char expected;
  } cases[] = {
      {"GL_VERSION_1_2 GL_ARB_multitexture", 1},
      {"GL_VERSION_3_0 GL_ARB_multitexture", 0},
      {"GL_ARB_multitexture GL_ARB_imaging", 0},
      {"", 1},
      {nullptr, 1},
      {"GL_VERSION_1_1", 0},
      {"GL_VERSION_1_2_1", 1},
      {"GL_VERSION_2_1", 1},
      {"GL_ARB_no_such_extension", 0},
      {"GL_ARB_multitextureX", 0},
      {" \tGL_ARB_multitexture \r\n ", 1},
      {"GL_", 1},
      {"GL_ATIX_point_sprites", 1},
      {"GL_ATI_meminfo", 1},
      {"GL_ATI_texture_float", 0},
      {"GL_ARB_texture_storage", 1},
      {"GL_ARB_texture_storage_multisample", 0},
      {"ARB_multitexture", 0},
      {"WGL_EXT_swap_control", 0},
  };
  // A list holds only if each of its names does: GL_ARB_multitexture passes beside GL_VERSION_1_2
  // but fails beside GL_VERSION_3_0 on this 2.1 driver. Tabs and line ends separate names here,
  // unlike in the driver's extension list, where only the space does.
  for (const Case &c : cases)
    CHECK_MSG(quibIsSupported(c.names) == c.expected, "names \"%s\"", c.names ? c.names : "(null)");
}

TEST(wgl_string_comes_from_arb_then_ext_function) {
  struct Case {
    const char *unresolvable;
    unsigned char arbPixelFormat, extSwapControl;
  } cases[] = {
      {"", 1, 0},
      {"wglGetExtensionsStringARB", 0, 1},
  };
  for (const Case &c : cases) {
    driverWith("4.5", "");
    // The two texts name different extensions, so the flags reveal which function was read. With
    // both functions resolvable the ARB text is used alone and WGL_EXT_swap_control stays 0; the
    // lists are not merged.
    fakeglSetWglExtensions("WGL_ARB_pixel_format WGL_ARB_extensions_string", "WGL_EXT_swap_control");
    fakeglResolveAllExcept(c.unresolvable);
    // quibInit sets the WGL flags too, so no separate wquibInit is needed here.
    CHECK_EQ(quibInit(), QUIB_OK);
    CHECK_MSG(__WQUIB_ARB_pixel_format == c.arbPixelFormat, "without \"%s\"", c.unresolvable);
    CHECK_MSG(__WQUIB_EXT_swap_control == c.extSwapControl, "without \"%s\"", c.unresolvable);
    CHECK_MSG(wquibGetExtension("WGL_ARB_pixel_format") == c.arbPixelFormat, "without \"%s\"",
              c.unresolvable);
    CHECK_EQ(wquibIsSupported("WGL_ARB_pixel_format"), c.arbPixelFormat);
    CHECK_EQ(wquibIsSupported("WGL_EXT_swap_control"), c.extSwapControl);
  }
  // The last case's state still holds: only the EXT string was read, so WGL_EXT_swap_control is
  // set, WGL_ARB_pixel_format is not, and the pair fails.
  CHECK_EQ(wquibIsSupported("WGL_EXT_swap_control WGL_ARB_pixel_format"), 0);
  CHECK_EQ(wquibIsSupported("GL_ARB_multitexture"), 0);
  CHECK_EQ(wquibIsSupported("WGL_"), 1);
  // A null string from the driver is an empty list.
  fakeglSetWglExtensions(nullptr, nullptr);
  // wquibInit alone refreshes the WGL flags, and a null string is no error to it.
  CHECK_EQ(wquibInit(), QUIB_OK);
  CHECK_EQ(__WQUIB_EXT_swap_control, 0);
  CHECK_EQ(wquibGetExtension("WGL_EXT_swap_control"), 0);
}

TEST(crippled_wgl_fetches_every_group_and_judges_by_entry_points) {
  driverWith("4.5", "");
  // Both texts name WGL_ARB_multisample, but the filter below hides the two functions that return
  // them, so the loader cannot see the name.
  fakeglSetWglExtensions("WGL_ARB_multisample", "WGL_ARB_multisample");
  fakeglResolveAllExcept("wglGetExtensionsStringARB wglGetExtensionsStringEXT wglGetSwapIntervalEXT");
  CHECK_EQ(quibInit(), QUIB_OK);
  CHECK_EQ(__WQUIB_ARB_pixel_format, 1);
  CHECK_EQ(__WQUIB_ARB_create_context, 1);
  CHECK_EQ(__WQUIB_EXT_swap_control, 0);  // one of its two entry points is missing
  CHECK(__wquibSwapIntervalEXT != nullptr);
  CHECK_EQ(__WQUIB_ARB_multisample, 0);  // no group, and no list to find it in
  CHECK_EQ(wquibGetExtension("WGL_ARB_multisample"), 0);
}

TEST(core_profile_list_comes_from_get_stringi) {
  driverWith("4.5 (Core Profile)", nullptr);
  // Set after driverWith, whose reset empties the indexed list. With a null extension string,
  // glGetStringi is the only source of names.
  fakeglSetIndexedExtensions("GL_ARB_multitexture GL_ARB_texture_storage_multisample GL_EXT_abgr");
  CHECK_EQ(quibInit(), QUIB_OK);
  CHECK_EQ(__QUIB_ARB_multitexture, 1);
  CHECK_EQ(__QUIB_ARB_texture_storage_multisample, 1);
  CHECK_EQ(__QUIB_EXT_abgr, 1);
  // Indexed names are compared whole as well: the longer GL_ARB_texture_storage_multisample does
  // not count for this one.
  CHECK_EQ(__QUIB_ARB_texture_storage, 0);
  CHECK_EQ(__QUIB_ARB_imaging, 0);
  CHECK_EQ(quibGetExtension("GL_EXT_abgr"), 1);
  CHECK_EQ(quibGetExtension("GL_ARB_texture_storage"), 0);
  CHECK_EQ(quibGetExtension(nullptr), 0);
  // A string, when there is one, wins over the indexed list.
  fakeglSetExtensions("GL_ARB_imaging");
  CHECK_EQ(quibInit(), QUIB_OK);
  CHECK_EQ(__QUIB_ARB_imaging, 1);
  // The indexed list still holds this name, so the 0 shows that the string replaces that list
  // instead of adding to it.
  CHECK_EQ(__QUIB_ARB_multitexture, 0);
  // Neither a string nor glGetStringi: nothing is advertised.
  fakeglSetExtensions(nullptr);
  fakeglResolveAllExcept("glGetStringi");
  // The indexed list is still filled, but without glGetStringi the loader has no way to read it;
  // init succeeds all the same.
  CHECK_EQ(quibInit(), QUIB_OK);
  CHECK_EQ(__QUIB_ARB_multitexture, 0);
  CHECK_EQ(quibGetExtension("GL_ARB_multitexture"), 0);
}

// The tests share one process, so loader flags, pointers and driver state carry over from one to
// the next. A new test should set up its own driver before checking anything.
HARNESS_MAIN()
