// A shared object for the dynamic loading tests.
extern "C" __attribute__((visibility("default"))) int QuillfenTinyAnswer()
{
    return 42;
}
