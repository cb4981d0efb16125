// A dynamic library with one export, built by the test suite so the platform tests load a real
// library and call into it.
#if defined(_WIN32)
#define QV_TEST_EXPORT extern "C" __declspec(dllexport)
#else
#define QV_TEST_EXPORT extern "C" __attribute__((visibility("default")))
#endif

// Returns value * 3 + 7, a result no stray symbol would give by chance.
QV_TEST_EXPORT int qv_test_export(int value) { return value * 3 + 7; }
