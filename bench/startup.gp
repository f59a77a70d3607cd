# gnuplot -e "data='quantiles.tsv'" -e "output='startup.svg'" startup.gp
# Each candidate's run times, 1st to 99th percentile, as a cumulative curve on
# a logarithmic time axis: the further right, the slower; the steeper, the
# steadier. The file has a column per candidate, its label in the first row.
set terminal svg size 960,540 font 'sans,13' background '#ffffff' noenhanced
set output output
set datafile separator "\t"
set logscale x
set xtics ("100" 100, "150" 150, "200" 200, "300" 300, "400" 400, "600" 600, "800" 800, "1000" 1000, "1500" 1500, "2000" 2000, "3000" 3000)
set grid xtics ytics
set xlabel 'time from spawn to exit (µs, logarithmic)'
set ylabel 'runs at most that long (%)'
set yrange [0:100]
set autoscale xfix
set offsets graph 0.05, graph 0.05, 0, 0
set key outside right center
colours = "#000000 #7f7f7f #17becf #d62728 #ff7f0e #bcbd22 #1f77b4 #9467bd #8c564b #e377c2 #2ca02c"
do for [k = 1:words(colours)] {
    colour = word(colours, k)
    set linetype k linecolor rgb colour linewidth 2
}
set linetype cycle words(colours)
plot for [i = 2:*] data using i:1 with lines linetype (i - 1) title columnheader(i)
