/* The baseline of bench_startup: a program that links only the C library and does nothing. */
int main(void) {
    return 0;
}
