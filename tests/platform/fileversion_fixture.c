/* A program that exists only to carry a version note for the version reader's tests. */
int main(void) {
    return 0;
}
