# The wine prefix that the Windows tests of one build tree run in.
#
# Sets CELDUMP_WINE_LEG (the script that runs programs under wine) and
# CELDUMP_WINE_AREA (the prefix's folder), and adds the tests wine.start and
# wine.stop: the set-up and clean-up of the fixture "wine", which every test
# run under wine requires, so that the prefix is set up once per test run and
# its wineserver is stopped at the end.
set(CELDUMP_WINE_LEG ${PROJECT_SOURCE_DIR}/tests/wine/wine-leg.sh)
string(MD5 celdump_tree_hash "${PROJECT_BINARY_DIR}")
string(SUBSTRING "${celdump_tree_hash}" 0 12 celdump_tree_hash)
# Outside the build tree: an unprivileged user must be able to reach it.
set(CELDUMP_WINE_AREA "/tmp/celdump-wine-${celdump_tree_hash}" CACHE PATH
    "Folder of the wine prefix the Windows tests run in (removed after each test run)")

add_test(NAME wine.start COMMAND bash ${CELDUMP_WINE_LEG} start ${CELDUMP_WINE_AREA})
add_test(NAME wine.stop COMMAND bash ${CELDUMP_WINE_LEG} stop ${CELDUMP_WINE_AREA})
set_tests_properties(wine.start PROPERTIES FIXTURES_SETUP wine LABELS wine)
set_tests_properties(wine.stop PROPERTIES FIXTURES_CLEANUP wine LABELS wine)
