// The C library's own start-up and exit, with nothing of ours in between.
int main()
{
    return 0;
}
