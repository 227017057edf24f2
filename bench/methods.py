# Method calls through classes: a small vector class and an inherited account class.
class Vec:
    def __init__(self, x, y):
        self.x = x
        self.y = y

    def add(self, other):
        return Vec(self.x + other.x, self.y + other.y)

    def dot(self, other):
        return self.x * other.x + self.y * other.y


class Account:
    def __init__(self, balance):
        self.balance = balance

    def deposit(self, amount):
        self.balance = self.balance + amount

    def withdraw(self, amount):
        if amount <= self.balance:
            self.balance = self.balance - amount


class Savings(Account):
    def __init__(self, balance, rate):
        Account.__init__(self, balance)
        self.rate = rate

    def accrue(self):
        self.deposit(self.balance * self.rate // 1000)


def main():
    v, d = Vec(0, 0), Vec(1, 2)
    dots = 0
    for i in range(1, 1000001):
        v = v.add(d)
        dots = (dots + v.dot(d)) % 1000000007

    savings = Savings(1000, 3)
    for i in range(1, 1000001):
        savings.deposit(i % 10)
        savings.withdraw(i % 13)
        if i % 1000 == 0:
            savings.accrue()

    print(v.x, v.y, dots, savings.balance)


main()
