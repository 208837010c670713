# Build settings for development and CI: the compiler's warnings at -Wall -Wextra.
CXX17FLAGS += -Wall -Wextra
