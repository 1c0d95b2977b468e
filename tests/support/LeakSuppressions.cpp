// Linked into every test program. Qt's fonts, text layout and file dialogs make fontconfig keep
// patterns it never frees; that library's leak is not ours.
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}
