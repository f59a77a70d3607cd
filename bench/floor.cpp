// The lower bound for any program that prints the line: the write and the exit
// system calls, with no C library, start-up code or relocation at all.

extern "C" [[noreturn]] void _start();

extern "C" void _start()
{
    static const char line[] = "Ahoj svet!\n";
    long result = 0;
    asm volatile("syscall"
                 : "=a"(result)
                 : "a"(1L), "D"(1L), "S"(line), "d"(sizeof line - 1)
                 : "rcx", "r11", "memory");
    asm volatile("syscall" : : "a"(231L), "D"(0L) : "rcx", "r11", "memory");
    __builtin_unreachable();
}
