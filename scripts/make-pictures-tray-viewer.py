import struct, math
def bmp24(path, w, h, px):
    row = (w*3+3)&~3
    data = bytearray()
    for y in range(h-1,-1,-1):
        r = bytearray()
        for x in range(w):
            c = px(x,y); r += bytes((c[2],c[1],c[0]))
        r += b'\0'*(row-w*3); data += r
    hdr = struct.pack('<2sIHHI', b'BM', 54+len(data), 0, 0, 54)
    info = struct.pack('<IiiHHIIiiII', 40, w, h, 1, 24, 0, len(data), 2835, 2835, 0, 0)
    open(path,'wb').write(hdr+info+data)
def icon_image(s, px):
    xor = bytearray()
    for y in range(s-1,-1,-1):
        for x in range(s):
            c = px(x*16.0/s, y*16.0/s)
            if c is None: xor += b'\0\0\0\0'
            else: xor += bytes((c[2],c[1],c[0],255))
    androw = ((s+31)//32)*4
    andm = bytearray()
    for y in range(s-1,-1,-1):
        bits = bytearray(androw)
        for x in range(s):
            if px(x*16.0/s, y*16.0/s) is None: bits[x//8] |= 0x80>>(x%8)
        andm += bits
    info = struct.pack('<IiiHHIIiiII', 40, s, s*2, 1, 32, 0, len(xor)+len(andm), 0, 0, 0, 0)
    return info+xor+andm
def ico(path, px):
    imgs = [(16, icon_image(16, px)), (32, icon_image(32, px))]
    out = struct.pack('<HHH', 0, 1, len(imgs)); off = 6+16*len(imgs); body=b''
    for s, d in imgs:
        out += struct.pack('<BBBBHHII', s, s, 0, 0, 1, 32, len(d), off); off += len(d); body += d
    open(path,'wb').write(out+body)
# shapes on a 16x16 grid
def shield(x,y):
    cx=8; w = 6.5 if y<9 else 6.5*(1-(y-9)/7.5)
    if y<1.5 or y>15.5 or abs(x+0.5-cx)>w: return None
    if abs(x+0.5-cx)>w-1.2 or y<2.7: return (20,50,120)
    return (40,110,200) if x<8 else (70,150,230)
def page(x,y,lines=(40,40,40),bg=(255,255,255)):
    if x<3 or x>12 or y<1 or y>14: return None
    if x<4 or x>11 or y<2 or y>13: return (60,60,60)
    if y in (4,6,8,10) and 5<=x<=10: return lines
    return bg
def stack(x,y):
    for d in (0,2,4):
        if d<=x<=d+9 and 6-d<=y<=6-d+9 - (0):
            pass
    a = page(x-3,y+2) if 0 else None
    for d in (4,2,0):
        xx,yy = x-d, y-(4-d)
        if 2<=xx<=11 and 3<=yy<=14:
            if xx in (2,11) or yy in (3,14): return (50,50,90)
            return (230,235,250) if d else (255,255,255)
    return None
def session(x,y):
    if 1<=x<=14 and 3<=y<=13:
        if x in (1,14) or y in (3,13): return (30,70,140)
        if y<=5: return (60,120,210)
        return (235,242,255)
    return None
def first_row(x,y):
    # green triangle pointing right (start)
    if 3<=x<=12 and abs(y-7.5) <= (x-3)*0.5 and abs(y-7.5)<=5: return None if False else (30,150,60)
    return None
def last_row(x,y):
    if 3<=x<=12 and 3<=y<=12: return (190,40,40) if (x in (3,12) or y in (3,12)) else (230,80,70)
    return None
ico('Lindrel/res/lindrel.ico', lambda x,y: page(x,y,(30,90,200)))
ico('Lindrel/res/session.ico', session)
ico('Lindrel/res/allsessions.ico', stack)
ico('Lindrel/res/firstrow.ico', first_row)
ico('Lindrel/res/lastrow.ico', last_row)
ico('Tovenik/res/tovenik.ico', shield)
# toolbar 3 x 19x19: open folder, clear (red X), refresh (green arrows)
def tb(x,y):
    i, lx = x//19, x%19
    bg=(192,192,192)
    if i==0:
        if 3<=lx<=16 and 6<=y<=15:
            if lx in (3,16) or y in (6,15): return (120,90,0)
            return (240,200,80)
        if 3<=lx<=8 and 4<=y<=6: return (120,90,0)
        return bg
    if i==1:
        if 3<=lx<=15 and 3<=y<=15 and (abs(lx-y)<=1 or abs(lx+y-18)<=1): return (200,30,30)
        return bg
    r = math.hypot(lx-9, y-9)
    if 4.5<=r<=6.5 and not (lx>9 and y<9 and lx-9 < 9-y): return (30,140,50)
    if 12<=lx<=16 and 2<=y<=6 and (lx-12)>=(y-2): return (30,140,50)
    return bg
bmp24('Lindrel/res/toolbar.bmp', 57, 19, tb)
def about(x,y):
    p = page(int(x/4), int(y/4), (30,90,200), (255,255,255))
    return p if p else (240,240,240)
bmp24('Lindrel/res/about.bmp', 64, 64, about)
def banner(x,y):
    t = x/400.0
    c = (int(20+40*t), int(50+90*t), int(120+100*t))
    if 6<=y<=33 and 8<=x<=35:
        s = shield((x-8)*16/28.0, (y-6)*16/28.0)
        if s: return s
    return c
bmp24('Tovenik/res/banner.bmp', 400, 40, banner)
def logo(x,y):
    s = shield(x*16/48.0, y*16/48.0)
    return s if s else (255,255,255)
bmp24('Tovenik/res/logo.bmp', 48, 48, logo)
