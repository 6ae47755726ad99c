// Included first by every kernel file.
#ifndef ZANTRO_KERNEL_COMMON_H
#define ZANTRO_KERNEL_COMMON_H

// The same arithmetic on every device: no a * b + c fused into one rounding unless written so.
#pragma OPENCL FP_CONTRACT OFF

// Entry of slot s of mass i in a slot-major table of n masses (Jacobian tables, partner indices).
ulong slotEntry(ulong s, ulong i, ulong n)
{
    return s * n + i;
}

#endif
